// qvar_make_sample_flight: writes the telemetry CSV of the sample flight.
//
//   qvar_make_sample_flight [FILE]     (default: data/sample/flight.csv)

#include <fstream>
#include <iostream>
#include <string>

#include "sample/SampleFlight.h"

// Writes the generated flight to a .tmp file beside the target and renames it into place only once
// the write has succeeded, so a failed write leaves an existing target as it was. Too many
// arguments exit with 2, a failed write or rename with 1.
int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::cerr << "usage: qvar_make_sample_flight [FILE]  (default: data/sample/flight.csv)\n";
        return argc > 2 ? 2 : 0;
    }
    const std::string path = argc == 2 ? argv[1] : "data/sample/flight.csv";
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << overlay::sampleFlightCsv();
        // Flushing here brings out a full disk before the rename; the stream's destructor would
        // report nothing.
        if (!file.flush()) {
            std::cerr << "qvar_make_sample_flight: " << temporary << ": cannot write\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::cerr << "qvar_make_sample_flight: " << path << ": cannot write\n";
        std::remove(temporary.c_str());
        return 1;
    }
    std::cerr << "qvar_make_sample_flight: wrote " << path << "\n";
    return 0;
}
