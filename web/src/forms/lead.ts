// The lead form's values and everything derived from them: the matches of
// the typed details against the saved contacts and companies, the messages,
// the previews and the input of the "lead" action.
import type { Snapshot } from '../records';
import { dateMessage, emailMessage, lower, phoneMessage, ref, text, type Row } from './rules';

export const leadStatuses = ['New', 'Contacted', 'Qualified', 'Disqualified'] as const;

export interface LeadValues {
  customer: number | null;
  company: number | null;
  name: string;
  email: string;
  phone: string;
  companyName: string;
  source: string;
  status: string;
  followUp: string;
  owner: string;
  notes: string;
  linkConfirmed: boolean;
}

export type LeadKey = 'name' | 'email' | 'phone' | 'owner' | 'follow_up' | 'contact' | 'company';
export const leadMessageOrder: LeadKey[] = ['name', 'email', 'phone', 'owner', 'follow_up', 'contact', 'company'];

const byId = (rows: Row[], id: number | null) => (id === null ? undefined : rows.find((row) => row.id === id));

export function initialLeadValues(data: Snapshot, owner: string, lead?: Row): LeadValues {
  if (!lead) {
    return {
      customer: null,
      company: null,
      name: '',
      email: '',
      phone: '',
      companyName: '',
      source: '',
      status: 'New',
      followUp: '',
      owner,
      notes: '',
      linkConfirmed: false,
    };
  }
  const contact = byId(data.contacts, ref(lead, 'contact'));
  const companyId = ref(lead, 'company') ?? ref(contact, 'company');
  const company = byId(data.companies, companyId);
  return {
    customer: ref(lead, 'contact'),
    company: companyId,
    name: contact ? text(contact, 'name') : text(lead, 'name'),
    email: contact ? text(contact, 'email') : text(lead, 'email'),
    phone: contact ? text(contact, 'phone') : text(lead, 'phone'),
    companyName: company ? text(company, 'name') : text(lead, 'company_name'),
    source: text(lead, 'source'),
    status: text(lead, 'status') || 'New',
    followUp: '',
    owner: text(lead, 'owner'),
    notes: text(lead, 'notes'),
    linkConfirmed: false,
  };
}

export interface LeadState {
  selectedCustomer?: Row;
  selectedCompany?: Row;
  companyMatches: Row[];
  emailMatches: Row[];
  phoneMatches: Row[];
  customerMatches: Row[];
  effectiveCustomer?: Row;
  effectiveCompany?: Row;
  linkNeeded: boolean;
  nameDiffers: boolean;
  disagree: boolean;
  companyConflict: boolean;
}

export function deriveLead(data: Snapshot, values: LeadValues): LeadState {
  const name = values.name.trim();
  const email = values.email.trim();
  const phone = values.phone.trim();
  const companyName = values.companyName.trim();
  const selectedCustomer = byId(data.contacts, values.customer);
  const selectedCompany = byId(data.companies, values.company);
  const companyMatches =
    values.company === null && companyName
      ? data.companies.filter((company) => lower(text(company, 'name').trim()) === lower(companyName))
      : [];
  const emailMatches =
    values.customer === null && email
      ? data.contacts.filter((contact) => text(contact, 'email') !== '' && lower(text(contact, 'email')) === lower(email))
      : [];
  const phoneMatches =
    values.customer === null && phone
      ? data.contacts.filter((contact) => text(contact, 'phone') !== '' && text(contact, 'phone') === phone)
      : [];
  const customerMatches = email ? emailMatches : phoneMatches;
  const effectiveCustomer = selectedCustomer ?? (customerMatches.length === 1 ? customerMatches[0] : undefined);
  const effectiveCompany = selectedCompany ?? (companyMatches.length === 1 ? companyMatches[0] : undefined);
  const linkNeeded = !!selectedCustomer && ref(selectedCustomer, 'company') === null && (!!effectiveCompany || !!companyName);
  const nameDiffers =
    !!effectiveCustomer && !selectedCustomer && lower(name) !== lower(text(effectiveCustomer, 'name').trim());
  const disagree =
    values.customer === null &&
    !!email &&
    phoneMatches.length > 0 &&
    (emailMatches.length !== 1 || phoneMatches.some((contact) => contact.id !== emailMatches[0].id));
  const customerCompanyId = ref(effectiveCustomer, 'company');
  let companyConflict = false;
  if (customerCompanyId !== null) {
    if (effectiveCompany) companyConflict = effectiveCompany.id !== customerCompanyId;
    else if (companyName) {
      const customerCompany = byId(data.companies, customerCompanyId);
      companyConflict = !customerCompany || lower(text(customerCompany, 'name').trim()) !== lower(companyName);
    }
  }
  return {
    selectedCustomer,
    selectedCompany,
    companyMatches,
    emailMatches,
    phoneMatches,
    customerMatches,
    effectiveCustomer,
    effectiveCompany,
    linkNeeded,
    nameDiffers,
    disagree,
    companyConflict,
  };
}

export function leadMessages(values: LeadValues, state: LeadState, today: string): Partial<Record<LeadKey, string>> {
  const messages: Partial<Record<LeadKey, string>> = {};
  const set = (key: LeadKey, message: string) => {
    if (message) messages[key] = message;
  };
  set('name', values.name.trim() ? '' : "Enter the customer's name.");
  set('email', emailMessage(values.email.trim()));
  set('phone', phoneMessage(values.phone.trim()));
  set('owner', values.owner.trim() ? '' : 'Enter the lead owner.');
  set('follow_up', dateMessage(values.followUp) || (values.followUp && values.followUp < today ? 'Choose today or a future date.' : ''));
  const single = state.customerMatches.length === 1 ? state.customerMatches[0] : undefined;
  if (state.disagree) {
    set('contact', 'Email and phone match different customers. Choose the right customer above or correct the details.');
  } else if (state.customerMatches.length > 1) {
    set('contact', 'Several customers match. Search and choose the correct one above.');
  } else if (state.nameDiffers) {
    set('contact', `These details match ${text(state.effectiveCustomer, 'name')}. Choose that customer or correct the name, email or phone.`);
  } else if (single && values.customer === null) {
    set('contact', `We found ${text(single, 'name')}. Select this customer before saving.`);
  }
  if (state.companyConflict) {
    set('company', 'This customer belongs to another company. Change the customer or use their company.');
  } else if (state.companyMatches.length > 1) {
    set('company', 'Several companies match. Search and choose the correct one above.');
  } else if (state.linkNeeded && !values.linkConfirmed) {
    set('company', 'Confirm the company link below. This will update the existing customer record.');
  }
  return messages;
}

// The summary box's text, or the empty text while it stays hidden.
export function leadSummary(values: LeadValues, state: LeadState, messages: Partial<Record<LeadKey, string>>, submitted: boolean): string {
  const message = messages.contact || messages.company || '';
  const urgent =
    state.disagree || state.companyConflict || state.nameDiffers || (state.linkNeeded && !values.linkConfirmed);
  return urgent || submitted ? message : '';
}

export function customerPreview(values: LeadValues, state: LeadState): string {
  if (state.selectedCustomer) return `Use ${text(state.selectedCustomer, 'name')}`;
  if (state.customerMatches.length === 1) return `Choose ${text(state.customerMatches[0], 'name')} above`;
  if (state.customerMatches.length > 1) return 'Choose a customer above';
  return `Create ${values.name.trim() || 'new customer'}`;
}

export function companyPreview(values: LeadValues, state: LeadState): string {
  if (state.selectedCompany) return `Use ${text(state.selectedCompany, 'name')}`;
  if (state.companyMatches.length === 1) return `Reuse ${text(state.companyMatches[0], 'name')}`;
  const typed = values.companyName.trim();
  if (typed) return state.companyMatches.length > 1 ? 'Choose a company above' : `Create ${typed}`;
  return 'Individual customer';
}

// The "Use existing customer" suggestion, when it shows.
export function suggestedCustomer(values: LeadValues, state: LeadState): Row | undefined {
  return state.customerMatches.length === 1 && values.customer === null && !state.disagree ? state.customerMatches[0] : undefined;
}

export function leadInput(values: LeadValues, leadId?: number): Record<string, unknown> {
  return {
    ...(leadId !== undefined ? { id: leadId } : {}),
    name: values.name.trim(),
    email: values.email.trim(),
    phone: values.phone.trim(),
    company_name: values.companyName.trim(),
    company: values.company,
    contact: values.customer,
    link_existing_contact: values.linkConfirmed,
    source: values.source.trim(),
    status: values.status,
    owner: values.owner.trim(),
    notes: values.notes.trim(),
    follow_up: values.followUp,
  };
}

// Picking a customer copies its details and its company into the form;
// clearing the pick keeps the typed details.
export function pickCustomer(data: Snapshot, values: LeadValues, contact: Row | null): LeadValues {
  if (!contact) return { ...values, customer: null, linkConfirmed: false };
  const companyId = ref(contact, 'company');
  const company = byId(data.companies, companyId);
  return {
    ...values,
    linkConfirmed: false,
    customer: contact.id,
    name: text(contact, 'name'),
    email: text(contact, 'email'),
    phone: text(contact, 'phone'),
    company: company ? company.id : null,
    companyName: company ? text(company, 'name') : '',
  };
}

export function pickCompany(values: LeadValues, company: Row | null): LeadValues {
  if (!company) return { ...values, company: null, companyName: '', linkConfirmed: false };
  return { ...values, linkConfirmed: false, company: company.id, companyName: text(company, 'name') };
}
