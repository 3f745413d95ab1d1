// The steps of the sign-in card: the address, the e-mailed code (registration and password
// reset only) and the password, with the request each step sends. Every request carries the
// address trimmed and in lower case; one request runs at a time.
import { useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { Profile } from '../records';
import { errorText } from '../root/notify';
import { appStore } from '../store';

export type Mode = 'login' | 'register' | 'reset';
export type Step = 'email' | 'code' | 'password';

export function useAuthFlow() {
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
      let valid = false;
      try {
        valid = await invoke<boolean>('auth_verify_code', { email: address(), purpose, code: entered });
      } finally {
        // A refused code leaves the boxes empty, so that the next one is typed from the first
        // box (which takes the focus again) without a key completing the refused code anew.
        if (!valid) setCode('');
      }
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

  /** What the main button and Enter do at the current step. */
  const submit = { email: submitEmail, code: () => submitCode(), password: submitPassword }[step];

  return {
    mode,
    step,
    email,
    setEmail,
    code,
    setCode,
    password,
    setPassword,
    busy,
    error,
    info,
    submit,
    submitEmail,
    submitCode,
    backToEmail,
    switchMode,
  };
}
