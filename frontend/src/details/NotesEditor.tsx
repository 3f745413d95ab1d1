// The private note of a plug-in, saved a while after the last keystroke (see noteSaver).
import { useEffect, useState } from 'react';
import FieldLabel from '../widgets/FieldLabel';
import { noteEditPending, scheduleNoteSave } from './noteSaver';
import './details.css';

export default function NotesEditor({ bundleId, stored }: { bundleId: string; stored: string }) {
  const [text, setText] = useState(stored);
  // Another plug-in shows its own note.
  useEffect(() => setText(stored), [bundleId]);
  // The stored note replaces the text only while no edit of the user is on its way.
  useEffect(() => {
    if (!noteEditPending(bundleId)) setText(stored);
  }, [stored]);
  return (
    <div>
      <FieldLabel text="My Notes" />
      <textarea
        value={text}
        rows={5}
        placeholder="Personal notes for this plugin — visible only to you, synced across your machines"
        className="notes-editor"
        onChange={(e) => {
          setText(e.target.value);
          scheduleNoteSave(bundleId, e.target.value);
        }}
      />
      <div className="notes-hint">Notes are saved automatically after a pause. Visible only to you and synced across your machines.</div>
    </div>
  );
}
