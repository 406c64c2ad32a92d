import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { CrmShell } from './shell/CrmShell';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <CrmShell />
  </StrictMode>,
);
