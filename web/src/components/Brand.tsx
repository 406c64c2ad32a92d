import { useState } from 'react';
import type { Account } from '../records';
import { translate } from '../i18n';
import './Brand.css';

export function BrandMark({ signIn = false }: { signIn?: boolean }) {
  return (
    <div className="crm-brand">
      <img src={signIn ? '/crm-logo.png' : '/crm-icon.png'} alt="" />
      <div>
        <img className="wordmark" src="/velmar-wordmark.svg" alt="Velmar" />
        <small>{translate('CRM & SALES')}</small>
      </div>
    </div>
  );
}

// The account's initial: the first character of the name without its
// surrounding white space, upper-cased.
export function accountInitial(name: string): string {
  const first = Array.from(name.trim())[0] ?? '';
  return first.toUpperCase();
}

export function AccountAvatar({ account, className = 'workspace-avatar' }: { account: Account; className?: string }) {
  // The one picture that failed to load; a different picture is tried afresh.
  const [failed, setFailed] = useState<string | null>(null);
  const picture = account.picture && account.picture !== failed ? account.picture : null;
  return (
    <span className={className} title={account.name}>
      {picture ? (
        <img className="account-photo" src={picture} alt="" referrerPolicy="no-referrer" onError={() => setFailed(picture)} />
      ) : (
        accountInitial(account.name)
      )}
    </span>
  );
}
