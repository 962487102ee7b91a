#include "eval/nnue/embedded_net.h"

#ifdef VOREL_EMBEDDED_NET_PATH
// The assembler copies the file into read-only data; the two labels mark its
// first byte and the byte after its last.
// Windows objects name the section differently and have no section stack.
#if defined(_WIN32)
#define VOREL_RODATA ".section .rdata,\"dr\"\n"
#define VOREL_PREVIOUS ".text\n"
#else
#define VOREL_RODATA ".section .rodata\n"
#define VOREL_PREVIOUS ".previous\n"
#endif
asm(VOREL_RODATA
    ".balign 64\n"
    "vorel_embedded_net_begin:\n"
    ".incbin \"" VOREL_EMBEDDED_NET_PATH "\"\n"
    "vorel_embedded_net_end:\n"
    ".byte 0\n"
    ".global vorel_embedded_net_begin\n"
    ".global vorel_embedded_net_end\n"
    VOREL_PREVIOUS);

extern "C" const char vorel_embedded_net_begin[];
extern "C" const char vorel_embedded_net_end[];
#endif

namespace Eval::NNUE {

EmbeddedNetwork embedded_network() {
#ifdef VOREL_EMBEDDED_NET_PATH
    return {vorel_embedded_net_begin, std::size_t(vorel_embedded_net_end - vorel_embedded_net_begin)};
#else
    return {nullptr, 0};
#endif
}

}  // namespace Eval::NNUE
