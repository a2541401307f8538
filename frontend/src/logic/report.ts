// The issue report form. The backend checks the report again before sending; checking here first
// answers as the user types, with the backend's own texts.
export const REPORT_TYPES = ['Bug Report', 'Feature Suggestion', 'Other'];

export interface ReportForm {
  type: string;
  title: string;
  description: string;
}

export interface Limits {
  title: number;
  description: number;
}

export const DEFAULT_LIMITS: Limits = { title: 120, description: 5000 };
export const MIN_DESCRIPTION = 10;

// Lengths are counted in characters, not UTF-16 units, as the backend counts them.
const len = (s: string) => [...s].length;

export function validateReport(
  form: ReportForm,
  types: string[] = REPORT_TYPES,
  limits: Limits = DEFAULT_LIMITS,
): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!types.includes(form.type)) errors.type = 'Choose a report type.';
  const title = form.title.trim();
  if (title === '') errors.title = 'Add a short title.';
  else if (len(title) > limits.title) errors.title = `Keep the title under ${limits.title} characters.`;
  if (len(form.description.trim()) < MIN_DESCRIPTION)
    errors.description = `Describe what happened (at least ${MIN_DESCRIPTION} characters).`;
  else if (len(form.description) > limits.description)
    errors.description = `Keep the description under ${limits.description} characters.`;
  return errors;
}

export function counter(text: string, limit: number, trim: boolean): { used: number; over: boolean } {
  const used = len(trim ? text.trim() : text);
  return { used, over: used > limit };
}
