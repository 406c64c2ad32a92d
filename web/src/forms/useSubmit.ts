import { useRef, useState, type FormEvent } from 'react';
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

// The save state of a record form, and its submit handler. `submit(refuse,
// work)` gives the handler: it stops the browser's own submit; while a save
// runs it does nothing; otherwise it marks the form submitted (from then on
// every message shows), clears the last refusal and, unless `refuse` answers
// true (a message is set; it may bring the field into view), saves through
// `work`.
export function useRecordSubmit() {
  const { running, saving, saveError, setSaveError, run } = useSubmit();
  const [submitted, setSubmitted] = useState(false);
  const submit = (refuse: () => boolean, work: () => Promise<unknown>) => async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running.current) return;
    setSubmitted(true);
    setSaveError('');
    if (refuse()) return;
    await run(work);
  };
  return { submitted, saving, saveError, submit };
}
