// Linked first into each build of the A/B harness: AB_SHIFT bytes of code, which move
// everything linked after it, the writer's library among it, by that much. The harness's builds
// at several shifts show how much the encoder's times move with where its code lands.
#ifndef AB_SHIFT
#define AB_SHIFT 0
#endif
#define AB_TEXT(x) #x
#define AB_SKIP(x) AB_TEXT(x)
asm(".text\n.globl sinuette_ab_shift\nsinuette_ab_shift:\n.skip " AB_SKIP(
    AB_SHIFT) ", 0x90\nret\n");
