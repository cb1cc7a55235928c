// A test started by hand, outside CTest, would read and write the user's own
// settings and journals. CTest gives every test folders of its own and says
// so (VANDREL_TEST_FOLDERS); without that word the test makes fresh ones
// before anything reads the environment, and says where they are.

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct PrivateFolders {
    PrivateFolders()
    {
        if (std::getenv("VANDREL_TEST_FOLDERS") != nullptr)
            return;
        const char *tmp = std::getenv("TMPDIR");
        std::string root =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vandrel-test-XXXXXX";
        if (mkdtemp(root.data()) == nullptr) {
            std::perror("no folder of its own for the test's settings and journals");
            std::exit(2);
        }
        const std::string data = root + "/data";
        mkdir(data.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        setenv("VANDREL_TEST_FOLDERS", "1", 1);
        std::fprintf(stderr, "Started outside CTest: the settings and journals are in %s\n",
                     root.c_str());
    }
};

const PrivateFolders privateFolders;

} // namespace
#endif
