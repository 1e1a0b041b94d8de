/*
 * Stops the sessions in the destructor body, which runs before the pool and the temporary folder
 * are destroyed.
 */
#include "support/jobs_fixture.h"

#include <system_error>

#include "base/text.h"

namespace dw::test {

jobsFixture::~jobsFixture() {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(workRoot, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // A folder's name is its job's name, as in jobFolder().
    pool.stop(utf8Of(it->path().filename()));
  }
}

}  // namespace dw::test
