// Command-line maintenance of experience files: "defrag" rewrites one file
// without repeated records, "merge" folds several files into the first.
#include <iostream>
#include <string>
#include <vector>

#include "learning/experience.h"
#include "util/paths.h"
#include "util/sync_out.h"

namespace Experience {

void defrag(int argc, char* argv[]) {
    if (argc != 3) {
        sync_cout << "info string Error : Incorrect defrag command" << sync_endl;
        sync_cout << "info string Syntax: defrag [filename]" << sync_endl;
        return;
    }

    const std::string name = Utility::map_path(Utility::unquote(argv[2]));
    sync_cout << "\nDefragmenting experience file: " << name << sync_endl;

    // Loading merges repeated records; the full rewrite then writes each once.
    // Engines appending to the file meanwhile wait until the new one is there.
    ExperienceData data;
    data.hold_for_rewrite(name);
    if (data.load(name, true)) data.save(name, true);
}

void merge(int argc, char* argv[]) {
    if (argc <= 3) {
        sync_cout << "info string Error : Incorrect merge command" << sync_endl;
        sync_cout << "info string Syntax: merge <filename> <filename1> [filename2] ... [filenameX]" << sync_endl;
        sync_cout << "info string The first <filename> is also the target experience file which will contain all "
                     "the merged data"
                  << sync_endl;
        sync_cout << "info string The files <filename1> ... <filenameX> are the other experience files to be merged"
                  << sync_endl;
        return;
    }

    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) names.push_back(Utility::map_path(Utility::unquote(argv[i])));
    const std::string& target = names.front();

    sync_cout << "\nMerging experience files: ";
    for (const std::string& name : names) std::cout << "\n\t" << name;
    std::cout << "\nTarget file: " << target << "\n" << sync_endl;

    // One after another, the target first; a file that fails to load is skipped.
    ExperienceData data;
    data.hold_for_rewrite(target);
    for (const std::string& name : names) data.load(name, true);

    data.save(target, true);
}

}  // namespace Experience
