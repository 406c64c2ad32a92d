import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// The base sheet comes first in the bundle, so that the sheets of the
// components, pages and forms, each imported by its own module, follow it and
// win over its defaults.
import './styles.css';
import { keepTypedAhead } from './components/typeAhead';
import { CrmShell } from './shell/CrmShell';

// Keys typed right after the press that opens a dialog reach its first field.
keepTypedAhead();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <CrmShell />
  </StrictMode>,
);
