#include "eval/nnue/embedded_net.h"

#ifdef VOREL_EMBEDDED_NET_PATH
// The assembler copies the file into read-only data; the two labels mark its
// first byte and the byte after its last.
#if defined(__EMSCRIPTEN__)
// WebAssembly objects give each data symbol a section of its own and a size.
asm(".section .rodata.vorel_embedded_net,\"\",@\n"
    ".p2align 6\n"
    "vorel_embedded_net_begin:\n"
    ".incbin \"" VOREL_EMBEDDED_NET_PATH "\"\n"
    "vorel_embedded_net_end:\n"
    ".byte 0\n"
    ".size vorel_embedded_net_begin, vorel_embedded_net_end - vorel_embedded_net_begin + 1\n"
    ".size vorel_embedded_net_end, 1\n"
    ".global vorel_embedded_net_begin\n"
    ".global vorel_embedded_net_end\n");
#else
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
#endif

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
