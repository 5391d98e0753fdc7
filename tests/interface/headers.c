/* Each public header compiles alone as strict C. */
#include <quendral/sha256.h>
#include <quendral/reg_storage.h>
#include <quendral/export.h>

int main(void) { return 0; }
