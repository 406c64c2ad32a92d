import { useRef, useState } from 'react';
import { errorText } from '../bridge';

// The save state of a form: one save at a time; a failure keeps its text.
export function useSubmit() {
  const running = useRef(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState('');
  const run = async (work: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      await work();
    } catch (failure) {
      setSaveError(errorText(failure));
    } finally {
      running.current = false;
      setSaving(false);
    }
  };
  return { running, saving, saveError, setSaveError, run };
}
