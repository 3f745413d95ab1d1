// The sign-in card: signing in, creating an account with an e-mailed code, and resetting a
// forgotten password. Every request carries the address trimmed and in lower case.
import { useRef, useState, type ReactNode } from 'react';
import { ArrowLeft, ArrowRight, AudioWaveform, Lock, Mail } from 'lucide-react';
import { invoke } from '../bridge';
import type { Profile } from '../records';
import { errorText } from '../root/notify';
import { appStore } from '../store';
import CodeInput from './CodeInput';

type Mode = 'login' | 'register' | 'reset';
type Step = 'email' | 'code' | 'password';

const TITLES: Record<Mode, string> = { login: 'Sign in', register: 'Register', reset: 'Reset password' };
const PASSWORD_LABELS: Record<Mode, string> = { login: 'Sign in', register: 'Register', reset: 'Set password' };
const SUCCESS = '#22c55e';
const ERROR = '#ef4444';

function Field({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div style={{ position: 'relative', display: 'flex', alignItems: 'center' }}>
      <span style={{ position: 'absolute', left: 12, display: 'flex', color: 'var(--text-muted)', pointerEvents: 'none' }}>{icon}</span>
      {children}
    </div>
  );
}

const inputStyle = {
  width: '100%',
  height: 42,
  padding: '0 12px 0 38px',
  fontSize: 14,
  color: 'var(--text)',
  background: 'var(--bg)',
  border: '1px solid var(--border)',
  borderRadius: 'var(--radius)',
} as const;

function LinkButton({ onClick, disabled, children }: { onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        padding: 0,
        fontSize: 13,
        background: 'transparent',
        color: 'var(--accent-bright)',
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'default' : 'pointer',
      }}
    >
      {children}
    </button>
  );
}

export default function AuthScreen() {
  const [mode, setMode] = useState<Mode>('login');
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  // The guard against a second command while one runs, read synchronously by every submission.
  const running = useRef(false);

  const address = () => email.trim().toLowerCase();
  const purpose = mode === 'register' ? 'register' : 'password-reset';

  const backToEmail = () => {
    setStep('email');
    setCode('');
    setPassword('');
    setError(null);
    setInfo(null);
  };

  const switchMode = (next: Mode) => {
    setMode(next);
    backToEmail();
  };

  const run = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const submitEmail = () => {
    if (running.current) return;
    setError(null);
    if (!email.includes('@')) {
      setError('Enter a valid email');
      return;
    }
    if (mode === 'login') {
      setStep('password');
      return;
    }
    void run(async () => {
      await invoke('auth_request_code', { email: address(), purpose });
      setInfo('Code sent to your email. Valid for 10 minutes.');
      setStep('code');
    });
  };

  const submitCode = (completed?: string) => {
    if (running.current) return;
    const entered = completed ?? code;
    setError(null);
    if (!/^\d{6}$/.test(entered)) {
      setError('Code must be 6 digits');
      return;
    }
    void run(async () => {
      const valid = await invoke<boolean>('auth_verify_code', { email: address(), purpose, code: entered });
      if (valid) {
        setInfo(null);
        setStep('password');
      } else {
        setError('Error: Invalid code');
      }
    });
  };

  const submitPassword = () => {
    if (running.current) return;
    setError(null);
    if (password.length < 6) {
      setError('Minimum 6 characters');
      return;
    }
    void run(async () => {
      if (mode === 'reset') {
        await invoke('auth_password_reset', { email: address(), newPassword: password });
        setMode('login');
        backToEmail();
        setInfo('Password updated. Sign in now.');
        return;
      }
      const profile = await invoke<Profile>(mode === 'login' ? 'auth_login' : 'auth_register', { email: address(), password });
      appStore.profile = profile;
    });
  };

  const submit = { email: submitEmail, code: () => submitCode(), password: submitPassword }[step];
  const mainLabel = step === 'email' ? 'Next' : step === 'code' ? 'Confirm' : PASSWORD_LABELS[mode];
  const onEnter = (e: { key: string }) => {
    if (e.key === 'Enter') submit();
  };

  return (
    <div style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', background: 'var(--bg)' }}>
      <div
        data-testid="auth-card"
        style={{
          width: 360,
          padding: 28,
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 16,
          boxShadow: '0 24px 60px rgba(0, 0, 0, 0.35)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <AudioWaveform size={28} color="#a78bfa" />
          <span style={{ fontSize: 22, fontWeight: 700 }}>Varnoth</span>
        </div>
        <h2 style={{ fontSize: 17, fontWeight: 600, color: 'var(--text-dim)' }}>{TITLES[mode]}</h2>

        {step === 'email' && (
          <Field icon={<Mail size={16} />}>
            <input
              type="email"
              placeholder="Email"
              autoFocus
              value={email}
              onChange={(e) => setEmail(e.currentTarget.value)}
              onKeyDown={onEnter}
              style={inputStyle}
            />
          </Field>
        )}
        {step === 'code' && (
          <>
            <CodeInput value={code} onChange={setCode} onComplete={submitCode} disabled={busy} />
            <div>
              <LinkButton onClick={submitEmail} disabled={busy}>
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
              value={password}
              onChange={(e) => setPassword(e.currentTarget.value)}
              onKeyDown={onEnter}
              style={inputStyle}
            />
          </Field>
        )}

        {info && <div style={{ fontSize: 12, color: SUCCESS }}>{info}</div>}
        {error && (
          <div role="alert" style={{ fontSize: 12, color: ERROR, userSelect: 'text' }}>
            {error}
          </div>
        )}

        <button
          type="button"
          disabled={busy}
          onClick={submit}
          style={{
            height: 42,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            gap: 8,
            fontSize: 14,
            fontWeight: 600,
            color: '#fff',
            background: 'var(--accent)',
            borderRadius: 'var(--radius)',
            opacity: busy ? 0.7 : 1,
          }}
        >
          {busy ? (
            '…'
          ) : (
            <>
              {mainLabel}
              <ArrowRight size={16} />
            </>
          )}
        </button>

        {step !== 'email' && (
          <div>
            <LinkButton onClick={backToEmail} disabled={busy}>
              <ArrowLeft size={14} />
              Back to email
            </LinkButton>
          </div>
        )}

        <div
          style={{
            display: 'flex',
            flexWrap: 'wrap',
            justifyContent: 'center',
            gap: 16,
            paddingTop: 14,
            borderTop: '1px solid var(--border)',
          }}
        >
          {mode !== 'login' && <LinkButton onClick={() => switchMode('login')}>I already have an account</LinkButton>}
          {mode !== 'register' && <LinkButton onClick={() => switchMode('register')}>Create account</LinkButton>}
          {mode === 'login' && <LinkButton onClick={() => switchMode('reset')}>Forgot password</LinkButton>}
        </div>
      </div>
    </div>
  );
}
