// The notice line: a status message that stays until its caller replaces or
// empties it.
export function CrmNotice({ message }: { message: string }) {
  if (!message) return null;
  return (
    <p className="crm-notice" role="status">
      {message}
    </p>
  );
}
