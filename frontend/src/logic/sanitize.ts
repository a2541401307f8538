import DOMPurify from 'dompurify';

// README HTML comes from the server: only inert markup survives. Forms, frames, styles and every
// script-bearing attribute go; images may only be inline data, since the page loads nothing else.
export function sanitizeReadme(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed', 'link', 'meta', 'base'],
    FORBID_ATTR: ['style', 'srcset', 'action', 'formaction'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#|data:image\/(?:png|jpeg|gif|webp);)/i,
  });
}
