/*
 * complete.c - Tcl's grammar, as far as it decides whether a command is
 * complete, one byte at a time.
 *
 * The state is a stack of the constructs still open: scripts (the top level
 * and each [...]), braced words, quoted words, ${...} variable names, plain
 * variable names (which an index in parentheses may follow) and indexes.
 * A text is incomplete when a construct is left open at its end, or when
 * its last newline is quoted by a backslash outside braces and quotes.
 */
#include "complete.h"

enum {
  FRAME_SCRIPT,      /* commands: the top level or inside [...] */
  FRAME_BRACES,      /* a braced word */
  FRAME_QUOTES,      /* a quoted word */
  FRAME_VAR_BRACES,  /* ${...} */
  FRAME_VAR_NAME,    /* $name, which "(" may follow */
  FRAME_INDEX        /* $name(...) */
};

/* States of a script frame. */
enum {
  AT_COMMAND, /* where a command may begin: "#" starts a comment */
  IN_COMMENT,
  AT_WORD,    /* between the words of a command */
  IN_WORD,    /* a bare word */
  AFTER_WORD, /* after a closing brace or quote: a blank or the end must follow */
  AFTER_STAR  /* after {*}: a word follows at once, or {*} was the word "*" */
};

/* States of a variable name frame. */
enum {
  NAME_START, /* just after "$" */
  NAME_CHARS, /* in the name */
  NAME_COLON, /* after a ":" that may begin a "::" */
  NAME_COLONS /* after "::" (any more colons belong to it) */
};

/* Flags of a script frame and of a braced word. */
enum {
  EXPANDING = 1, /* script: the word being read follows {*} */
  STAR_ONLY = 2, /* braces: the text so far is "*" */
  NOT_EMPTY = 4  /* braces: some text was read */
};

static int is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

static int is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static struct zel_scan_frame *top(struct zel_scan *scan) { return &scan->frames[scan->depth - 1]; }

static void push(struct zel_scan *scan, int kind, int state) {
  if (scan->depth == ZEL_SCAN_DEPTH) {
    scan->lost = 1;
    return;
  }
  struct zel_scan_frame *frame = &scan->frames[scan->depth++];
  frame->kind = (unsigned char)kind;
  frame->state = (unsigned char)state;
  frame->flags = 0;
  frame->braces = kind == FRAME_BRACES;
}

static void pop(struct zel_scan *scan) { scan->depth--; }

void zel_scan_reset(struct zel_scan *scan) {
  scan->depth = 0;
  scan->escaped = 0;
  scan->continued = 0;
  scan->failed = 0;
  scan->lost = 0;
  push(scan, FRAME_SCRIPT, AT_COMMAND);
}

/* A word begins with `c` in the script frame on top. */
static void begin_word(struct zel_scan *scan, unsigned char c) {
  struct zel_scan_frame *script = top(scan);
  switch (c) {
  case '{':
    script->state = AFTER_WORD;
    push(scan, FRAME_BRACES, 0);
    break;
  case '"':
    script->state = AFTER_WORD;
    push(scan, FRAME_QUOTES, 0);
    break;
  case '[':
    script->state = IN_WORD;
    push(scan, FRAME_SCRIPT, AT_COMMAND);
    break;
  case '$':
    script->state = IN_WORD;
    push(scan, FRAME_VAR_NAME, NAME_START);
    break;
  default:
    script->state = IN_WORD;
    break;
  }
}

/* Ends the word being read in the script frame on top. */
static void end_word(struct zel_scan_frame *script, int state) {
  script->state = (unsigned char)state;
  script->flags &= (unsigned char)~EXPANDING;
}

/* A byte in a script frame.  A backslash quotes the next byte, which decides
 * what it is: a quoted newline is a blank, anything else begins a word. */
static void script_byte(struct zel_scan *scan, unsigned char c) {
  struct zel_scan_frame *script = top(scan);
  int nested = scan->depth > 1;
  if (scan->escaped) {
    scan->escaped = 0;
    if (c == '\n') {
      /* A quoted newline is a blank, except inside a comment. */
      scan->continued = 1;
      if (script->state == IN_WORD || script->state == AFTER_WORD || script->state == AFTER_STAR)
        end_word(script, AT_WORD);
      return;
    }
    switch (script->state) {
    case AT_COMMAND:
    case AT_WORD:
    case AFTER_STAR:
      if (script->state == AFTER_STAR) script->flags |= EXPANDING;
      script->state = IN_WORD;
      break;
    case AFTER_WORD:
      scan->failed = 1; /* extra characters after a close-brace or quote */
      break;
    case IN_COMMENT:
    case IN_WORD:
      break;
    }
    return;
  }
  if (c == '\\') {
    scan->escaped = 1;
    return;
  }
  if (script->state == IN_COMMENT) {
    if (c == '\n') script->state = AT_COMMAND;
    return;
  }
  if (is_blank(c)) {
    if (script->state != AT_COMMAND) end_word(script, AT_WORD);
    return;
  }
  if (c == '\n' || c == ';') {
    end_word(script, AT_COMMAND);
    return;
  }
  if (c == ']' && nested) {
    pop(scan);
    return;
  }
  switch (script->state) {
  case AT_COMMAND:
    if (c == '#') {
      script->state = IN_COMMENT;
      return;
    }
    begin_word(scan, c);
    return;
  case AT_WORD:
    begin_word(scan, c);
    return;
  case AFTER_STAR:
    script->flags |= EXPANDING;
    begin_word(scan, c);
    return;
  case AFTER_WORD:
    scan->failed = 1; /* extra characters after a close-brace or quote */
    return;
  case IN_WORD:
    if (c == '[') push(scan, FRAME_SCRIPT, AT_COMMAND);
    else if (c == '$') push(scan, FRAME_VAR_NAME, NAME_START);
    return;
  case IN_COMMENT:
    return;
  }
}

static void braces_byte(struct zel_scan *scan, unsigned char c) {
  struct zel_scan_frame *braces = top(scan);
  int star_only = !(braces->flags & NOT_EMPTY) && c == '*';
  if (scan->escaped) {
    scan->escaped = 0;
  } else if (c == '\\') {
    scan->escaped = 1;
  } else if (c == '{') {
    braces->braces++;
  } else if (c == '}' && --braces->braces == 0) {
    int star = (braces->flags & STAR_ONLY) != 0;
    pop(scan);
    struct zel_scan_frame *script = top(scan);
    script->state = star && !(script->flags & EXPANDING) ? AFTER_STAR : AFTER_WORD;
    return;
  }
  braces->flags = (unsigned char)((braces->flags & ~STAR_ONLY) | NOT_EMPTY | (star_only ? STAR_ONLY : 0));
}

/* Quoted words and indexes: substitutions, up to their closing character. */
static void substituting_byte(struct zel_scan *scan, unsigned char c, unsigned char close) {
  if (scan->escaped) {
    scan->escaped = 0;
  } else if (c == '\\') {
    scan->escaped = 1;
  } else if (c == close) {
    pop(scan);
  } else if (c == '[') {
    push(scan, FRAME_SCRIPT, AT_COMMAND);
  } else if (c == '$') {
    push(scan, FRAME_VAR_NAME, NAME_START);
  }
}

/* A byte in a variable name.  Returns 1 when the name ended before it and
 * the frame below is to read it. */
static int name_byte(struct zel_scan *scan, unsigned char c) {
  struct zel_scan_frame *name = top(scan);
  switch (name->state) {
  case NAME_START:
    if (c == '{') {
      name->kind = FRAME_VAR_BRACES;
      return 0;
    }
    /* fall through */
  case NAME_CHARS:
    if (c == ':') {
      name->state = NAME_COLON;
      return 0;
    }
    break;
  case NAME_COLON:
    if (c == ':') {
      name->state = NAME_COLONS;
      return 0;
    }
    pop(scan); /* a single ":" is text after the name */
    return 1;
  case NAME_COLONS:
    if (c == ':') return 0;
    break;
  }
  if (is_name_char(c)) {
    name->state = NAME_CHARS;
    return 0;
  }
  if (c == '(') {
    name->kind = FRAME_INDEX;
    return 0;
  }
  pop(scan);
  return 1;
}

void zel_scan_feed(struct zel_scan *scan, const char *text, size_t length) {
  for (size_t i = 0; i < length && !scan->failed && !scan->lost; i++) {
    unsigned char c = (unsigned char)text[i];
    scan->continued = 0;
    for (;;) {
      struct zel_scan_frame *frame = top(scan);
      switch (frame->kind) {
      case FRAME_SCRIPT:
        script_byte(scan, c);
        break;
      case FRAME_BRACES:
        braces_byte(scan, c);
        break;
      case FRAME_QUOTES:
        substituting_byte(scan, c, '"');
        break;
      case FRAME_INDEX:
        substituting_byte(scan, c, ')');
        break;
      case FRAME_VAR_BRACES:
        if (c == '}') pop(scan);
        break;
      case FRAME_VAR_NAME:
        if (name_byte(scan, c)) continue;
        break;
      }
      break;
    }
  }
}

int zel_scan_maybe_complete(const struct zel_scan *scan) {
  if (scan->failed || scan->lost) return 1;
  return scan->depth == 1 && !scan->continued;
}
