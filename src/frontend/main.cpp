#include <iostream>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/psqt.h"
#include "frontend/misc.h"

int main(int argc, char* argv[]) {
    std::string missing = CpuCheck::missing_features();
    if (!missing.empty()) {
        std::cerr << "This build of the engine needs processor features this machine lacks: " << missing
                  << std::endl;
        return 1;
    }

    Utility::init(argv[0]);

    std::cout << engine_logo() << std::endl;
    std::cout << engine_info() << std::endl;

    CommandLine::init(argc, argv);

    SysInfo::init();
    std::cout << SysInfo::report() << std::endl;

    PSQT::init();
    Bitboards::init();
    Position::init();
    Bitbases::init();
    Endgames::init();

    return 0;
}
