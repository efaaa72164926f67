# Rules that build MIPS R3000A guest programs with the cross compiler (filled in with the guest
# toolchain).
