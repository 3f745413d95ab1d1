import { openExternal } from '../openers';
import FieldLabel from './FieldLabel';
import './widgets.css';

export interface FieldProps {
  label: string;
  value: string;
  capitalize?: boolean;
  monospace?: boolean;
  link?: boolean;
}

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;

/**
 * The address a link value opens: http and https addresses unchanged, a value without a
 * scheme as an https address, and nothing for any other scheme.
 */
export function linkTarget(value: string): string | null {
  const match = SCHEME.exec(value);
  if (!match) return `https://${value}`;
  const scheme = match[1].toLowerCase();
  return scheme === 'http' || scheme === 'https' ? value : null;
}

export function openLink(value: string): void {
  const target = linkTarget(value);
  if (target === null) return;
  void openExternal(target);
}

/** A labelled value; as a link it opens in the browser through the link rule above. */
export default function Field({ label, value, capitalize = false, monospace = false, link = false }: FieldProps) {
  const valueClass = `field-value${monospace ? ' monospace' : ''}${capitalize ? ' capitalize' : ''}`;
  return (
    <div>
      <FieldLabel text={label} />
      {link ? (
        <a
          href="#"
          title={`Open in browser: ${value}`}
          className={valueClass}
          onClick={(e) => {
            e.preventDefault();
            openLink(value);
          }}
        >
          {value}
        </a>
      ) : (
        <div className={valueClass}>{value}</div>
      )}
    </div>
  );
}
