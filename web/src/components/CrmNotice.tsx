import { useLayoutEffect, useRef } from 'react';
import { reveal as bringIntoView } from '../forms/FormField';

// The notice line: a status message that stays until its caller replaces or
// empties it. A form's refusal is drawn with `reveal`: each time it is set
// it is brought into view, so that in a form taller than its dialog a
// refused save is seen, not left below the fold; as an `alert` it is also
// announced at once.
export function CrmNotice({
  message,
  role = 'status',
  reveal = false,
}: {
  message: string;
  role?: 'status' | 'alert';
  reveal?: boolean;
}) {
  const line = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    if (reveal && message) bringIntoView(line.current);
  }, [reveal, message]);
  if (!message) return null;
  return (
    <p ref={line} className="crm-notice" role={role}>
      {message}
    </p>
  );
}
