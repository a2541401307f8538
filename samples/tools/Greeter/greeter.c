/* Greeter: greets with the words of its settings file, greeter.ini beside the program, and notes
 * every run in greeter.log there. The settings file is the user's to change: a launcher update must
 * keep the user's copy.
 *
 *   greeter [NAME...]    greets the names given, or the name of the settings file
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#ifndef TOOL_VERSION
#define TOOL_VERSION "dev"
#endif

#define TEXT_SIZE 256

struct settings {
  char greeting[TEXT_SIZE];
  char name[TEXT_SIZE];
  char punctuation[TEXT_SIZE];
};

/* The folder of the program as it was started, with its separator; empty for the working folder. */
static void folder_of(const char* program, char* out, size_t size) {
  const char* slash = strrchr(program, '/');
  const char* backslash = strrchr(program, '\\');
  const char* end = slash > backslash ? slash : backslash;
  size_t length = end ? (size_t)(end - program) + 1 : 0;
  if (length >= size) {
    length = 0;
  }
  memcpy(out, program, length);
  out[length] = '\0';
}

static void trim_line(char* text) {
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
}

static void set_text(char* field, const char* value) { snprintf(field, TEXT_SIZE, "%s", value); }

/* key=value lines; blank lines, [sections] and lines starting with ; or # are skipped. */
static void read_settings(const char* path, struct settings* out) {
  char line[2 * TEXT_SIZE];
  FILE* file = fopen(path, "r");
  if (!file) {
    fprintf(stderr, "greeter: no settings at %s, using the defaults\n", path);
    return;
  }
  while (fgets(line, sizeof line, file)) {
    char* equals = strchr(line, '=');
    trim_line(line);
    if (line[0] == ';' || line[0] == '#' || line[0] == '[' || !equals) {
      continue;
    }
    *equals = '\0';
    const char* value = equals + 1;
    while (*value == ' ') {
      ++value;
    }
    trim_line(line);
    if (strcmp(line, "greeting") == 0) {
      set_text(out->greeting, value);
    } else if (strcmp(line, "name") == 0) {
      set_text(out->name, value);
    } else if (strcmp(line, "punctuation") == 0) {
      set_text(out->punctuation, value);
    }
  }
  fclose(file);
}

int main(int argc, char** argv) {
  char folder[1024];
  char path[1200];
  char names[1024] = "";
  struct settings settings;
  set_text(settings.greeting, "Hello");
  set_text(settings.name, "World");
  set_text(settings.punctuation, "!");

  folder_of(argc > 0 ? argv[0] : "", folder, sizeof folder);
  snprintf(path, sizeof path, "%sgreeter.ini", folder);
  read_settings(path, &settings);

  for (int i = 1; i < argc; ++i) {
    size_t used = strlen(names);
    snprintf(names + used, sizeof names - used, "%s%s", i == 1 ? "" : (i == argc - 1 ? " and " : ", "), argv[i]);
  }
  const char* who = argc > 1 ? names : settings.name;
  printf("Greeter %s: %s, %s%s\n", TOOL_VERSION, settings.greeting, who, settings.punctuation);
  fflush(stdout);

  snprintf(path, sizeof path, "%sgreeter.log", folder);
  FILE* log = fopen(path, "a");
  if (log) {
    char stamp[32];
    time_t now = time(NULL);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime(&now));
    fprintf(log, "%s greeted %s (Greeter %s)\n", stamp, who, TOOL_VERSION);
    fclose(log);
  } else {
    fprintf(stderr, "greeter: cannot write %s\n", path);
  }
  return 0;
}
