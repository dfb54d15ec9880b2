// Sequential text files (being filled in: only closing exists so far).
#include "runtime/files.h"

namespace kevorta {

void close_all_files() {}

}  // namespace kevorta
