// The pages' typeface ships with them: the latin and latin-ext faces of the weights used.
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-ext-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-ext-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/inter/latin-ext-600.css';

// Ask for the faces now rather than when text first needs them: the first paint of the content
// then lays its text out once, not again for each face that arrives.
for (const weight of [400, 500, 600]) void document.fonts?.load(`${weight} 1em Inter`).catch(() => undefined);
