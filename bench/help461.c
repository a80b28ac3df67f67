/* The floor for start-up: a statically linked program that writes the
 * 461 bytes of the top-level help to standard error and exits. */
#include <unistd.h>

static const char help[] =
    "Usage: pelmox [COMMAND]\n"
    "\n"
    "Options:\n"
    "  -h, --help   Print help and exit\n"
    "\n"
    "Commands:\n"
    "\n"
    "  init         Initialize a new project.\n"
    "  update       Update current project to latest version of Pelmox.\n"
    "  generate     Generate scaffolding.\n"
    "  server       Run a development server.\n"
    "  routes       List all routes in your app.\n"
    "  bundle       Create a deployment bundle.\n"
    "  test         Run app tests.\n"
    "\n"
    " Pass --help to any command for more information, e.g. `pelmox init --help`\n";

int main(void) {
    const char* p = help;
    size_t left = sizeof help - 1;
    while (left > 0) {
        ssize_t n = write(2, p, left);
        if (n <= 0) return 1;
        p += n;
        left -= (size_t)n;
    }
    return 0;
}
