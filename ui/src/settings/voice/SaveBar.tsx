// The bar under edited fields: what is unsaved and the button that saves it.
export function SaveBar({
  text,
  button,
  busyText,
  saving,
  onSave,
}: {
  text: string;
  button: string;
  busyText?: string;
  saving: boolean;
  onSave: () => void;
}) {
  return (
    <div className="save-bar">
      <span>{text}</span>
      <button type="button" className="btn sm primary" disabled={saving} onClick={onSave}>
        {saving && busyText ? busyText : button}
      </button>
    </div>
  );
}
