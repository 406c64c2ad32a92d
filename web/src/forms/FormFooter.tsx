import { CrmNotice } from '../components/CrmNotice';

// The end of every record form: the refusal of the last save, and the submit
// button that reads "Saving…" while a save runs.
export function FormFooter({ error, saving, label, local = true }: { error: string; saving: boolean; label: string; local?: boolean }) {
  return (
    <>
      <CrmNotice message={error} role="alert" reveal />
      <footer>
        {local && <span>Saved locally on this device</span>}
        <button type="submit" className="primary-button" disabled={saving}>
          {saving ? 'Saving…' : label}
        </button>
      </footer>
    </>
  );
}
