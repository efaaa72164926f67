/* Booting the disc: SYSTEM.CNF's BOOT line names the boot file (PSX.EXE when the disc has no
 * SYSTEM.CNF) and its argument, which the kernel keeps at 0x180 for the program; TCB, EVENT and
 * STACK (hexadecimal) configure the kernel before the file is loaded. A boot file that cannot be
 * loaded stops the machine with a line on the TTY that names it. */
#include "kernel.h"

#define BOOT_ARG 0x180u
#define BOOT_ARG_BYTES 0x80u
#define BOOT_NAME_BYTES 64u

struct boot_conf {
    char file[BOOT_NAME_BYTES];
    uint32_t tcbs, evcbs, stack;
};

static int is_space(int c) { return c == ' ' || c == '\t' || c == '\r'; }

/* The line's value when its key is key ("KEY = value", spaces anywhere around), else 0. */
static const char *value_of(const char *line, const char *key) {
    while (is_space(*line)) line++;
    while (*key && k_toupper(*line) == *key) line++, key++;
    if (*key) return 0;
    while (is_space(*line)) line++;
    if (*line++ != '=') return 0;
    while (is_space(*line)) line++;
    return line;
}

static uint32_t hex_value(const char *v) { return (uint32_t)k_strtoul(v, 0, 16); }

/* Reads SYSTEM.CNF's lines into c; the BOOT line's argument goes to 0x180. */
static void parse_system_cnf(char *text, struct boot_conf *c) {
    char *arg = (char *)KSEG0(BOOT_ARG);
    for (char *line = text; *line;) {
        char *end = line;
        const char *v;
        while (*end && *end != '\n') end++;
        if (*end) *end++ = 0;
        if ((v = value_of(line, "BOOT")) != 0) {
            uint32_t n = 0, a = 0;
            while (v[n] && !is_space(v[n]) && n < BOOT_NAME_BYTES - 1) c->file[n] = v[n], n++;
            c->file[n] = 0;
            v += n;
            while (is_space(*v)) v++;
            k_memset(arg, 0, BOOT_ARG_BYTES);
            while (v[a] && v[a] != '\r' && a < BOOT_ARG_BYTES - 1) arg[a] = v[a], a++;
        } else if ((v = value_of(line, "TCB")) != 0) {
            c->tcbs = hex_value(v);
        } else if ((v = value_of(line, "EVENT")) != 0) {
            c->evcbs = hex_value(v);
        } else if ((v = value_of(line, "STACK")) != 0) {
            c->stack = hex_value(v);
        }
        line = end;
    }
}

void k_boot_disc(void) {
    static char text[2049];
    struct boot_conf c = {"cdrom:PSX.EXE;1", K_DEFAULT_TCBS, K_DEFAULT_EVCBS, K_DEFAULT_STACK};
    struct exec_header h;
    int fd;
    k_memset((void *)KSEG0(BOOT_ARG), 0, BOOT_ARG_BYTES);
    if (!k_cd_init_all()) {
        k_printf("BIOS: no disc to boot\n");
        kern_system_error('B', 0x38C);
    }
    if ((fd = k_open("cdrom:SYSTEM.CNF;1", 1)) >= 0) {
        const int n = k_read(fd, text, 2048);
        k_close(fd);
        text[n > 0 ? n : 0] = 0;
        parse_system_cnf(text, &c);
    }
    k_set_conf(c.evcbs, c.tcbs, c.stack);
    if (!k_load(c.file, &h)) {
        k_printf("BIOS: cannot load the boot file %s\n", c.file);
        kern_system_error('B', 0x38C);
    }
    h.s_addr = c.stack;
    h.s_size = 0;
    k_exec(&h, 1, 0);
}

