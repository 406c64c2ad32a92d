// The whole window while nobody is signed in: password sign-in and sign-up,
// and Google sign-in in the system browser.
import { useState, type FormEvent, type MouseEvent } from 'react';
import { crmApi, windowApi } from '../api';
import { errorText, isDesktopHost } from '../bridge';
import { BrandMark } from '../components/Brand';
import { CrmNotice } from '../components/CrmNotice';
import { Icon } from '../components/Icon';
import { ThemeSwitch } from '../components/ThemeSwitch';
import { translate } from '../i18n';
import type { SessionStatus } from '../records';
import { loginArguments, signInNotice, startsWindowDrag } from './signIn';
import './SignInScreen.css';

const barHeights = [28, 39, 32, 52, 46, 59, 69];

export function SignInScreen({ session, error, done }: { session: SessionStatus | null; error: string; done: () => Promise<void> }) {
  const [signUp, setSignUp] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');

  const portal = !!session?.portal;
  const google = session?.google === true;

  const chooseMode = (next: boolean) => {
    setSignUp(next);
    setMessage('');
  };

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setMessage('');
    try {
      await work();
      await done();
    } catch (failure) {
      setMessage(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const args = loginArguments(new FormData(event.currentTarget), signUp);
    void run(() =>
      crmApi.login(args.email, args.password, args.name, args.signup, {
        companyName: args.companyName,
        phone: args.phone,
        country: args.country,
        address: args.address,
      }),
    );
  };

  const onPress = (event: MouseEvent<HTMLElement>) => {
    if (!isDesktopHost() || !startsWindowDrag(event)) return;
    windowApi.startDragging().catch(() => undefined);
  };

  const modeButton = (label: string, mode: boolean) => (
    <button
      type="button"
      role="tab"
      aria-selected={signUp === mode}
      aria-pressed={signUp === mode}
      disabled={busy}
      onClick={() => chooseMode(mode)}
    >
      {translate(label)}
    </button>
  );

  return (
    <div className="crm-signin auth-screen" onMouseDown={onPress}>
      <section className="auth-story">
        <BrandMark signIn />
        <h1>
          {translate('Your sales pipeline,')}
          <br />
          <em>{translate('in focus.')}</em>
        </h1>
        <p>{translate('Keep every conversation, quotation and next step in one workspace.')}</p>
        <div className="auth-register-preview" aria-hidden="true">
          <small>{translate('SALES PIPELINE')}</small>
          <div className="auth-preview-title">
            <strong>{translate('From lead to close')}</strong>
            <Icon name="chart" />
          </div>
          <div className="auth-preview-bars">
            {barHeights.map((height, index) => (
              <span key={index} style={{ height: `${height}px` }} />
            ))}
          </div>
          <div className="auth-preview-labels">
            <span>{translate('Discovery')}</span>
            <span>{translate('Won')}</span>
          </div>
          <p>
            <Icon name="check" size={15} />
            {translate('Offline sales after setup')}
          </p>
        </div>
      </section>
      <main className="auth-main">
        <div className="auth-theme">
          <ThemeSwitch />
        </div>
        <div className="auth-card">
          <p className="auth-caption">
            <Icon name="logOut" />
            <span>{translate('SALES WORKSPACE')}</span>
          </p>
          <h2>{translate(signUp ? 'Create your account' : 'Welcome back')}</h2>
          <p className="auth-lead">
            {translate(signUp ? 'Create your Velmar CRM account to get started.' : 'Sign in to Velmar CRM to open your workspace.')}
          </p>
          <div className="auth-mode" role="tablist" aria-label={translate('Account access')}>
            {modeButton('Sign in', false)}
            {modeButton('Create account', true)}
          </div>
          <button
            type="button"
            className="google-button"
            disabled={busy || !portal || !google}
            aria-describedby="auth-google-status"
            onClick={() => void run(() => crmApi.googleLogin())}
          >
            <span className="google-mark" aria-hidden="true">
              G
            </span>
            <span>{translate(signUp ? 'Sign up with Google' : 'Sign in with Google')}</span>
            {!google && <small>{translate('Not connected')}</small>}
          </button>
          <p id="auth-google-status" className="auth-google-status">
            {translate(
              google ? 'Opens Google in your browser and returns to this app.' : 'Google sign-in is not configured for this desktop build.',
            )}
          </p>
          <p className="auth-divider">
            <span>{translate('or continue with email')}</span>
          </p>
          {/* A new form per mode: switching discards what was typed. */}
          <form key={signUp ? 'signup' : 'signin'} className="auth-form" onSubmit={submit}>
            {signUp && (
              <>
                <label>
                  {translate('Your name')}
                  <input name="name" required autoComplete="name" />
                </label>
                <label>
                  {translate('Company name')}
                  <input name="companyName" required autoComplete="organization" maxLength={160} />
                </label>
                <label>
                  {translate('Phone')}
                  <input name="phone" type="tel" autoComplete="tel" maxLength={40} />
                </label>
                <label>
                  {translate('Country')}
                  <input name="country" autoComplete="country-name" maxLength={80} />
                </label>
                <label>
                  {translate('Business address')}
                  <input name="address" autoComplete="street-address" maxLength={500} />
                </label>
              </>
            )}
            <label>
              {translate('Email address')}
              <input name="email" type="email" required autoComplete="email" placeholder="name@company.com" />
            </label>
            <label>
              {translate('Password')}
              <input
                name="password"
                type="password"
                required
                autoComplete={signUp ? 'new-password' : 'current-password'}
                minLength={signUp ? 8 : 1}
              />
            </label>
            <button type="submit" className="auth-submit" disabled={busy || !portal}>
              {busy ? translate('Connecting…') : translate(signUp ? 'Create CRM account' : 'Sign in to workspace')}
              <span aria-hidden="true"> →</span>
            </button>
          </form>
          <p className="auth-switch">
            {translate(signUp ? 'Already have an account?' : 'New to Velmar CRM?')}{' '}
            <button type="button" className="link-button" disabled={busy} onClick={() => chooseMode(!signUp)}>
              {translate(signUp ? 'Sign in' : 'Create account')}
            </button>
          </p>
          {/* A refusal is brought into view: in a short window, or with the
              longer sign-up form, the line lies below the fold. */}
          <CrmNotice message={signInNotice(message, error, session)} reveal={message !== ''} />
          <p className="auth-offline">{translate('After your first online sign-in, this profile can reopen the workspace offline.')}</p>
        </div>
        <footer className="auth-main-footer">
          <span>Velmar Solutions</span>
          <span>Velmar CRM</span>
        </footer>
      </main>
    </div>
  );
}
