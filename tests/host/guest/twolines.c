/* A program that is not the one the runtime's code was translated from: two lines, then exit 7. */
#include <stdio.h>

int main(void) {
    printf("two lines: the first\n");
    printf("two lines: the second\n");
    return 7;
}
