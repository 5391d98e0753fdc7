// The public headers compile alone as C++ too.
#include <quendral/reg_storage.h>

int main() { return reg_storage_last_error() == nullptr; }
