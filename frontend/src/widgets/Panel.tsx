// A raised box on the page: the surface colour inside the border, with the page's radius.
import type { HTMLAttributes } from 'react';
import './widgets.css';

export default function Panel({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={className ? `panel ${className}` : 'panel'} {...rest} />;
}
