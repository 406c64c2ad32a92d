// The company and contact forms' values, duplicate checks, messages and the
// inputs of the "company" and "contact" actions.
import type { Snapshot } from '../records';
import { digits, emailMessage, lower, phoneMessage, ref, text, type Row } from './rules';

export interface CompanyValues {
  name: string;
  email: string;
  phone: string;
  owner: string;
  tags: string;
  notes: string;
}

export type CompanyKey = 'name' | 'email' | 'phone' | 'owner';
export const companyMessageOrder: CompanyKey[] = ['name', 'email', 'phone', 'owner'];

export function initialCompanyValues(owner: string, company?: Row): CompanyValues {
  return {
    name: text(company, 'name'),
    email: text(company, 'email'),
    phone: text(company, 'phone'),
    owner: company ? text(company, 'owner') : owner,
    tags: text(company, 'tags'),
    notes: text(company, 'notes'),
  };
}

// The first saved company, other than the edited one, of the typed name.
export function companyDuplicate(data: Snapshot, name: string, editing?: number): Row | undefined {
  const typed = lower(name.trim());
  if (!typed) return undefined;
  return data.companies.find((company) => company.id !== editing && lower(text(company, 'name').trim()) === typed);
}

export function companyMessages(data: Snapshot, values: CompanyValues, editing?: number): Partial<Record<CompanyKey, string>> {
  const messages: Partial<Record<CompanyKey, string>> = {};
  if (!values.name.trim()) messages.name = 'Enter the company name.';
  else if (companyDuplicate(data, values.name, editing)) messages.name = 'This company already exists.';
  const email = emailMessage(values.email.trim());
  if (email) messages.email = email;
  const phone = phoneMessage(values.phone.trim());
  if (phone) messages.phone = phone;
  if (!values.owner.trim()) messages.owner = 'Enter an owner.';
  return messages;
}

export function companyInput(values: CompanyValues, editing?: number): Record<string, unknown> {
  return {
    ...(editing !== undefined ? { id: editing } : {}),
    name: values.name.trim(),
    email: values.email.trim(),
    phone: values.phone.trim(),
    owner: values.owner.trim(),
    tags: values.tags.trim(),
    notes: values.notes.trim(),
  };
}

export type CompanyMode = 'individual' | 'existing' | 'new';

export interface ContactValues {
  name: string;
  email: string;
  phone: string;
  address: string;
  jobTitle: string;
  preferred: string;
  owner: string;
  tags: string;
  notes: string;
  company: number | null;
  newCompany: string;
  mode: CompanyMode;
}

export type ContactKey = 'name' | 'email' | 'phone' | 'owner' | 'company' | 'duplicate';

export function initialContactValues(owner: string, contact?: Row): ContactValues {
  const company = ref(contact, 'company');
  return {
    name: text(contact, 'name'),
    email: text(contact, 'email'),
    phone: text(contact, 'phone'),
    address: text(contact, 'address'),
    jobTitle: text(contact, 'job_title'),
    preferred: text(contact, 'preferred_contact'),
    owner: contact ? text(contact, 'owner') : owner,
    tags: text(contact, 'tags'),
    notes: text(contact, 'notes'),
    company,
    newCompany: '',
    mode: company === null ? 'individual' : 'existing',
  };
}

// The first saved contact, other than the edited one, with the typed email
// (in any letter case) or the typed phone's digits.
export function contactDuplicate(data: Snapshot, email: string, phone: string, editing?: number): Row | undefined {
  const typedEmail = lower(email.trim());
  const typedDigits = digits(phone.trim());
  if (!typedEmail && !typedDigits) return undefined;
  return data.contacts.find(
    (contact) =>
      contact.id !== editing &&
      ((!!typedEmail && lower(text(contact, 'email')) === typedEmail) ||
        (!!typedDigits && digits(text(contact, 'phone')) === typedDigits)),
  );
}

export function contactMessages(data: Snapshot, values: ContactValues, editing?: number): Partial<Record<ContactKey, string>> {
  const messages: Partial<Record<ContactKey, string>> = {};
  if (!values.name.trim()) messages.name = 'Enter the contact name.';
  const email = emailMessage(values.email.trim());
  if (email) messages.email = email;
  const phone = phoneMessage(values.phone.trim());
  if (phone) messages.phone = phone;
  if (!values.owner.trim()) messages.owner = 'Enter an owner.';
  if (values.mode === 'existing' && !data.companies.some((company) => company.id === values.company)) {
    messages.company = 'Choose a company from the list.';
  } else if (values.mode === 'new' && !values.newCompany.trim()) {
    messages.company = 'Enter the new company name.';
  }
  if (contactDuplicate(data, values.email, values.phone, editing)) {
    messages.duplicate = 'This email or phone belongs to an existing contact.';
  }
  return messages;
}

// The saved company that a new company name will link to, if any.
export function existingCompanyNamed(data: Snapshot, name: string): Row | undefined {
  const typed = lower(name.trim());
  return typed ? data.companies.find((company) => lower(text(company, 'name')) === typed) : undefined;
}

export function contactInput(values: ContactValues, editing?: number): Record<string, unknown> {
  return {
    ...(editing !== undefined ? { id: editing } : {}),
    name: values.name.trim(),
    email: values.email.trim(),
    phone: values.phone.trim(),
    address: values.address.trim(),
    job_title: values.jobTitle.trim(),
    preferred_contact: values.preferred,
    owner: values.owner.trim(),
    tags: values.tags.trim(),
    notes: values.notes.trim(),
    company: values.mode === 'existing' ? values.company : null,
    company_name: values.mode === 'new' ? values.newCompany.trim() : '',
  };
}
