// The trainer's view of its data files: each file mapped read-only into memory
// rather than read, so that a data set larger than the memory trains (the
// kernel keeps the pages it can and reads the others again when they are
// needed). Positions are named by a 32-bit id: the files in the order given
// (a file given twice is mapped once and counts twice), then the records kept
// in memory (a validation set of its own).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "train/record.h"

namespace NetTrain {

// One file's whole records, mapped read-only; a torn record at the end is left out.
class MappedRecords {
public:
    MappedRecords() = default;
    MappedRecords(const MappedRecords&) = delete;
    MappedRecords& operator=(const MappedRecords&) = delete;
    ~MappedRecords() {
        if (map_) ::munmap(map_, bytes_);
    }

    // False when the file cannot be opened or mapped.
    bool open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0;
        if (ok) {
            count_ = size_t(st.st_size) / sizeof(Record);
            bytes_ = count_ * sizeof(Record);
            if (bytes_) {
                void* p = ::mmap(nullptr, bytes_, PROT_READ, MAP_SHARED, fd, 0);
                ok = p != MAP_FAILED;
                map_ = ok ? p : nullptr;
            }
        }
        ::close(fd);
        if (!ok) count_ = bytes_ = 0;
        return ok;
    }

    size_t size() const { return count_; }
    const Record* data() const { return static_cast<const Record*>(map_); }
    // How the pages will be read (MADV_SEQUENTIAL, MADV_RANDOM, MADV_NORMAL),
    // for the kernel's read-ahead.
    void advise(int advice) const {
        if (map_) ::madvise(map_, bytes_, advice);
    }

private:
    void* map_ = nullptr;
    size_t bytes_ = 0, count_ = 0;
};

class RecordSet {
public:
    // Ids are 32 bits, and the trainer keeps one bit of its own beside them.
    static constexpr size_t MaxRecords = size_t(1) << 31;

    // Adds the file's records as the next span of ids; false (with a message
    // in error) when it cannot be mapped or the ids would run out.
    bool add_file(const std::string& path, std::string& error) {
        std::shared_ptr<MappedRecords>& file = files_[path];
        if (!file) {
            file = std::make_shared<MappedRecords>();
            if (!file->open(path)) {
                files_.erase(path);
                error = "cannot open " + path;
                return false;
            }
        }
        return add_span(file->data(), file->size(), file, error);
    }
    // Adds records held in memory (copied) as the next span of ids.
    bool add_records(const std::vector<Record>& records, std::string& error) {
        auto held = std::make_shared<std::vector<Record>>(records);
        return add_span(held->data(), held->size(), held, error);
    }

    size_t size() const { return total_; }
    size_t spans() const { return spans_.size(); }
    uint32_t first_id(size_t span) const { return spans_[span].first; }
    size_t span_size(size_t span) const { return spans_[span].count; }
    const Record& operator[](uint32_t id) const {
        size_t s = spans_.size() - 1;
        while (spans_[s].first > id) --s;  // a handful of spans: the last ones are the small ones
        return spans_[s].data[id - spans_[s].first];
    }
    void advise(int advice) const {
        for (const auto& f : files_) f.second->advise(advice);
    }

private:
    struct Span {
        const Record* data;
        size_t count;
        uint32_t first;
        std::shared_ptr<const void> owner;
    };
    bool add_span(const Record* data, size_t count, std::shared_ptr<const void> owner, std::string& error) {
        if (count > MaxRecords - total_) {
            error = "more than 2^31 records in all";
            return false;
        }
        spans_.push_back({data, count, uint32_t(total_), std::move(owner)});
        total_ += count;
        return true;
    }
    std::map<std::string, std::shared_ptr<MappedRecords>> files_;
    std::vector<Span> spans_;
    size_t total_ = 0;
};

}  // namespace NetTrain
