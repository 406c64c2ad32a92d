import { FormField } from './FormField';

type TextFieldProps = { value: string; onChange: (event: { target: { value: string } }) => void };

// The owner, tags and notes with which the company and contact forms close.
export function OwnerFields({ field, ownerError }: { field: (key: 'owner' | 'tags' | 'notes') => TextFieldProps; ownerError?: string }) {
  return (
    <>
      <FormField label="Owner" error={ownerError}>
        <input {...field('owner')} aria-invalid={ownerError ? true : undefined} />
      </FormField>
      <FormField label="Tags">
        <input {...field('tags')} placeholder="VIP, wholesale…" />
      </FormField>
      <FormField label="Notes" wide>
        <textarea {...field('notes')} rows={3} />
      </FormField>
    </>
  );
}
