// The sign-in card: signing in, creating an account with an e-mailed code, and resetting a
// forgotten password (the steps are in useAuthFlow).
import type { ReactNode } from 'react';
import { ArrowLeft, ArrowRight, AudioWaveform, Lock, Mail } from 'lucide-react';
import Button from '../widgets/Button';
import CodeInput from './CodeInput';
import { useAuthFlow, type Mode } from './useAuthFlow';
import './AuthScreen.css';

const TITLES: Record<Mode, string> = { login: 'Sign in', register: 'Register', reset: 'Reset password' };
const PASSWORD_LABELS: Record<Mode, string> = { login: 'Sign in', register: 'Register', reset: 'Set password' };

function Field({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="auth-field">
      <span className="auth-field-icon">{icon}</span>
      {children}
    </div>
  );
}

function LinkButton({ onClick, disabled, children }: { onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" className="auth-link" onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}

/** The links to the other two modes under the card's line. */
function ModeLinks({ mode, onSwitch }: { mode: Mode; onSwitch: (mode: Mode) => void }) {
  return (
    <div className="auth-modes">
      {mode !== 'login' && <LinkButton onClick={() => onSwitch('login')}>I already have an account</LinkButton>}
      {mode !== 'register' && <LinkButton onClick={() => onSwitch('register')}>Create account</LinkButton>}
      {mode === 'login' && <LinkButton onClick={() => onSwitch('reset')}>Forgot password</LinkButton>}
    </div>
  );
}

export default function AuthScreen() {
  const flow = useAuthFlow();
  const { mode, step, busy, error, info } = flow;
  const mainLabel = step === 'email' ? 'Next' : step === 'code' ? 'Confirm' : PASSWORD_LABELS[mode];
  const onEnter = (e: { key: string }) => {
    if (e.key === 'Enter') flow.submit();
  };

  return (
    <div className="auth-screen">
      <div data-testid="auth-card" className="auth-card">
        <div className="auth-brand">
          <AudioWaveform size={28} color="#a78bfa" />
          <span>Varnoth</span>
        </div>
        <h2 className="auth-title">{TITLES[mode]}</h2>

        {step === 'email' && (
          <Field icon={<Mail size={16} />}>
            {/* One field per mode: a switch of mode mounts it anew, so it takes the focus. */}
            <input
              key={mode}
              type="email"
              placeholder="Email"
              autoFocus
              value={flow.email}
              onChange={(e) => flow.setEmail(e.currentTarget.value)}
              onKeyDown={onEnter}
              className="auth-input"
            />
          </Field>
        )}
        {step === 'code' && (
          <>
            <CodeInput value={flow.code} onChange={flow.setCode} onComplete={flow.submitCode} disabled={busy} />
            <div>
              <LinkButton onClick={flow.submitEmail} disabled={busy}>
                Resend code
              </LinkButton>
            </div>
          </>
        )}
        {step === 'password' && (
          <Field icon={<Lock size={16} />}>
            <input
              type="password"
              placeholder={mode === 'reset' ? 'New password (min 6)' : 'Password'}
              autoFocus
              value={flow.password}
              onChange={(e) => flow.setPassword(e.currentTarget.value)}
              onKeyDown={onEnter}
              className="auth-input"
            />
          </Field>
        )}

        {info && <div className="auth-info">{info}</div>}
        {error && (
          // A long error scrolls in its own box, which Tab reaches so the keyboard can scroll it.
          <div role="alert" tabIndex={0} className="auth-error">
            {error}
          </div>
        )}

        <Button variant="primary" className="auth-submit" disabled={busy} onClick={flow.submit}>
          {busy ? (
            '…'
          ) : (
            <>
              {mainLabel}
              <ArrowRight size={16} />
            </>
          )}
        </Button>

        {step !== 'email' && (
          <div>
            <LinkButton onClick={flow.backToEmail} disabled={busy}>
              <ArrowLeft size={14} />
              Back to email
            </LinkButton>
          </div>
        )}

        <ModeLinks mode={mode} onSwitch={flow.switchMode} />
      </div>
    </div>
  );
}
