/* The mod provider's records as plain C: their layouts are checked at compile time, and the
 * program prints one line per record with its size. */
#include <stdio.h>

#include "layout.h"

int main(void) {
    printf("MorvekLauncherCModAuthorLink %zu\n", sizeof(MorvekLauncherCModAuthorLink));
    printf("MorvekLauncherCModPackage %zu\n", sizeof(MorvekLauncherCModPackage));
    printf("MorvekLauncherCModVersion %zu\n", sizeof(MorvekLauncherCModVersion));
    printf("MorvekLauncherCModOption %zu\n", sizeof(MorvekLauncherCModOption));
    printf("MorvekLauncherCModChoice %zu\n", sizeof(MorvekLauncherCModChoice));
    printf("MorvekLauncherCModFeature %zu\n", sizeof(MorvekLauncherCModFeature));
    printf("MorvekLauncherCModDiagnostic %zu\n", sizeof(MorvekLauncherCModDiagnostic));
    printf("MorvekLauncherCModResource %zu\n", sizeof(MorvekLauncherCModResource));
    printf("MorvekLauncherCModProvider %zu\n", sizeof(MorvekLauncherCModProvider));
    return 0;
}
