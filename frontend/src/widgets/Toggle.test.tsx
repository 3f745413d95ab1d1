import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import Toggle from './Toggle';

describe('Toggle', () => {
  afterEach(cleanup);

  it.each([true, false])('is a switch that reports %s and asks for the opposite', (value) => {
    const onChange = vi.fn();
    render(<Toggle value={value} onChange={onChange} label="Auto-copy" />);
    const toggle = screen.getByRole('switch', { name: 'Auto-copy' });
    expect(toggle.getAttribute('aria-checked')).toBe(String(value));
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(!value);
  });
});
