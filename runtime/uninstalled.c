/*
 * uninstalled.c - a hint for a command that a ZEL_PROC defines but that
 * was never installed, because its file's installer did not run.
 *
 * The procedure of "ZEL_PROC(name)" is a static function, Zel_Proc_ and the
 * name made fit for C, and nothing tells the runtime of it unless the
 * installer runs.  The program's symbol table does, where it was not
 * stripped: its local functions are listed there under the name of the
 * compiled file they come from.
 */
#define _GNU_SOURCE /* dl_iterate_phdr */
#include "internal.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if __ELF_NATIVE_CLASS == 64
#define NATIVE_CLASS ELFCLASS64
#define SYMBOL_TYPE ELF64_ST_TYPE
#define SYMBOL_BIND ELF64_ST_BIND
#else
#define NATIVE_CLASS ELFCLASS32
#define SYMBOL_TYPE ELF32_ST_TYPE
#define SYMBOL_BIND ELF32_ST_BIND
#endif

static const char proc_prefix[] = "Zel_Proc_";

/* A command procedure found in a symbol table: its name after the prefix,
 * and the compiled file it is in. */
struct defined {
  char *name, *file;
};

static struct {
  struct defined *items;
  int count, size;
  int read;
} defined;

/* Names installed so far, made fit for C as ZEL_PROC's are. */
static struct {
  char **items;
  int count, size;
} installed;

static char *sanitized(const char *name) {
  char *copy = zel_copy_string(name, strlen(name));
  for (char *c = copy; *c != '\0'; c++) {
    unsigned char byte = (unsigned char)*c;
    if (byte >= 'A' && byte <= 'Z')
      *c = (char)(byte - 'A' + 'a');
    else if (!((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')))
      *c = '_';
  }
  return copy;
}

void zel_note_installed(const char *name) {
  char *c_name = sanitized(name);
  for (int i = 0; i < installed.count; i++)
    if (strcmp(installed.items[i], c_name) == 0) {
      free(c_name);
      return;
    }
  if (installed.count == installed.size) {
    installed.size = 2 * installed.size + 16;
    installed.items = realloc(installed.items, (size_t)installed.size * sizeof *installed.items);
    if (installed.items == NULL) zel_out_of_memory();
  }
  installed.items[installed.count++] = c_name;
}

static void add_defined(const char *name, size_t length, const char *file) {
  if (defined.count == defined.size) {
    defined.size = 2 * defined.size + 16;
    defined.items = realloc(defined.items, (size_t)defined.size * sizeof *defined.items);
    if (defined.items == NULL) zel_out_of_memory();
  }
  defined.items[defined.count].name = zel_copy_string(name, length);
  defined.items[defined.count].file = zel_copy_string(file, strlen(file));
  defined.count++;
}

/* Whether `count` items of `size` bytes at `offset` lie inside the file. */
static int inside(size_t file_size, ElfW(Off) offset, size_t count, size_t size) {
  return offset <= file_size && count <= (file_size - offset) / (size > 0 ? size : 1);
}

/* A file compiled as C++ names a static function "_ZL", its name's length
 * and the name, then its parameter types. */
static void plain_name(const char **name, size_t *length) {
  const char *at = *name;
  if (*length < 4 || memcmp(at, "_ZL", 3) != 0) return;
  size_t size = 0, digits = 3;
  while (digits < *length && at[digits] >= '0' && at[digits] <= '9' && size < *length)
    size = size * 10 + (size_t)(at[digits++] - '0');
  if (digits == 3 || size > *length - digits) return;
  *name = at + digits;
  *length = size;
}

/* The local functions named Zel_Proc_... of one ELF file's symbol table. */
static void read_symbols(const unsigned char *image, size_t size) {
  const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)image;
  if (size < sizeof *header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != NATIVE_CLASS || header->e_shentsize != sizeof(ElfW(Shdr)) ||
      !inside(size, header->e_shoff, header->e_shnum, sizeof(ElfW(Shdr))))
    return;
  const ElfW(Shdr) *sections = (const ElfW(Shdr) *)(image + header->e_shoff);
  for (int s = 0; s < header->e_shnum; s++) {
    const ElfW(Shdr) *table = &sections[s];
    if (table->sh_type != SHT_SYMTAB || table->sh_link >= header->e_shnum) continue;
    const ElfW(Shdr) *strings = &sections[table->sh_link];
    size_t symbols = table->sh_size / sizeof(ElfW(Sym));
    if (!inside(size, table->sh_offset, symbols, sizeof(ElfW(Sym))) ||
        !inside(size, strings->sh_offset, strings->sh_size, 1) || strings->sh_size == 0)
      continue;
    const ElfW(Sym) *symbol = (const ElfW(Sym) *)(image + table->sh_offset);
    const char *names = (const char *)image + strings->sh_offset;
    size_t names_size = strings->sh_size;
    const char *file = "";
    for (size_t i = 0; i < symbols; i++, symbol++) {
      if (symbol->st_name >= names_size) continue;
      const char *name = names + symbol->st_name;
      size_t length = strnlen(name, names_size - symbol->st_name);
      if (length == names_size - symbol->st_name) continue; /* not terminated */
      int type = SYMBOL_TYPE(symbol->st_info), bind = SYMBOL_BIND(symbol->st_info);
      if (type == STT_FILE) {
        file = name;
        continue;
      }
      if (type != STT_FUNC || bind != STB_LOCAL) continue;
      plain_name(&name, &length);
      if (length > sizeof proc_prefix - 1 && memcmp(name, proc_prefix, sizeof proc_prefix - 1) == 0)
        add_defined(name + sizeof proc_prefix - 1, length - (sizeof proc_prefix - 1), file);
    }
  }
}

static void read_file(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    size_t size = (size_t)status.st_size;
    void *image = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (image != MAP_FAILED) {
      read_symbols(image, size);
      munmap(image, size);
    }
  }
  close(fd);
}

static int read_object(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  (void)data;
  read_file(info->dlpi_name[0] != '\0' ? info->dlpi_name : "/proc/self/exe");
  return 0;
}

/* Read once, on the first command not found: the program and the shared
 * libraries loaded by then. */
static const struct defined *find_defined(const char *name) {
  if (!defined.read) {
    defined.read = 1;
    dl_iterate_phdr(read_object, NULL);
  }
  for (int i = 0; i < defined.count; i++)
    if (strcmp(defined.items[i].name, name) == 0) return &defined.items[i];
  return NULL;
}

/* For a report that begins `invalid command name "NAME"`: the hint, or
 * NULL (a reference the caller owns). */
Tcl_Obj *zel_uninstalled_hint(const char *report) {
  static const char head[] = "invalid command name \"";
  if (strncmp(report, head, sizeof head - 1) != 0) return NULL;
  const char *name = report + sizeof head - 1, *end = strchr(name, '\n');
  if (end == NULL) end = name + strlen(name);
  if (end == name || end[-1] != '"') return NULL;
  char *command = zel_copy_string(name, (size_t)(end - 1 - name));
  char *c_name = sanitized(command);
  const struct defined *found = NULL;
  int known = 0;
  for (int i = 0; i < installed.count && !known; i++)
    known = strcmp(installed.items[i], c_name) == 0;
  if (!known) found = find_defined(c_name);
  Tcl_Obj *hint = NULL;
  if (found != NULL) {
    hint = Tcl_ObjPrintf("hint: \"%s\" looks like the command of a ZEL_PROC in %s (%s%s) that "
                         "was never installed: call ZEL_INSTALL_COMMANDS there, after Zel_Init",
                         command, found->file[0] != '\0' ? found->file : "the program",
                         proc_prefix, c_name);
    Tcl_IncrRefCount(hint);
  }
  free(c_name);
  free(command);
  return hint;
}
