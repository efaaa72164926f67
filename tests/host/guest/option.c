/* A game with one persistent option: its start-up stores the option's default (3) from the labelled
 * instruction option_init_store, the game reads the option back, and the player then raises it by 4.
 * The value read after the initial store is the exit code, so that a host test sees what the run
 * handed the game. */
#include <stdio.h>

volatile unsigned char option_level;

static void init_options(void) {
    __asm__ volatile(".set push\n\t.set noreorder\n\t.globl option_init_store\n"
                     "option_init_store:\n\tsb %0, 0(%1)\n\t.set pop"
                     :
                     : "r"(3), "r"(&option_level)
                     : "memory");
}

int main(void) {
    init_options();
    const int level = option_level;
    printf("option: level %d\n", level);
    option_level = (unsigned char)(level + 4);
    return level;
}
