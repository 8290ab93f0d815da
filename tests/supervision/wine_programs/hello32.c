/* A 32-bit program: it runs where the Wine runtime has its 32-bit side. */
#include <stdio.h>

int main(void) {
    puts("hello from a 32-bit program");
    return 0;
}
