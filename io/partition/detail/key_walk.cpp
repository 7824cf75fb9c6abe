/*
 * Joins the segments of a file into chains while keeping only small numbers per segment, end and
 * point in memory, with the coordinates left on disk. The ends are spread over bucket files by
 * their point, and equal points in a bucket get one key. The chains are then walked on keys alone
 * and spilled to a temporary file. Last, that file is read back and each chain is written out with
 * the coordinates, Z, M and provenance fetched from the mapped input. The key step must come
 * first, since it fills the tables the later steps look things up in.
 */
#include "io/partition/detail/key_walk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <vector>

#include "geometry/end_keys.h"
#include "geometry/walk_keys.h"
#include "io/partition/detail/records.h"

namespace io::partition::detail {

namespace {

// A segment's local number is its place in the file, and an end's number is twice that plus 0 or
// 1. Both are held in 32 bits, which limits a file to 2^31 segments. The tables only grow, so an
// object is good for one run, and the request is held by reference and must outlive it.
class OversizedWalk {
 public:
  OversizedWalk(const std::string& file, std::size_t segments, const JoinRequest& request,
                bool hasZ, bool hasM, std::size_t memoryBytes, const std::string& folder)
      : file_(file), n_(segments), request_(request), hasZ_(hasZ), hasM_(hasM), folder_(folder) {
    // The size of a record as it lies in the file, field after field without padding. It must
    // agree with read() and at(), since at() finds a segment by multiplying with it.
    recordBytes_ =
        sizeof(std::uint32_t) + sizeof(SegmentRecord) + (hasZ ? 16 : 0) + (hasM ? 16 : 0);
    // Aims at buckets of about a quarter of the memory, as each is loaded whole for sorting: 100
    // MB of end records with 80 MB of memory give 100 / 20 + 1 = 6. The inner maximum prevents a
    // division by zero.
    buckets_ = clampTo(2 * n_ * sizeof(EndRecord) / std::max<std::size_t>(memoryBytes / 4, 1) + 1,
                       1, kMostFiles);
  }

  void run(SpillWriter& out) {
    std::vector<std::uint32_t> endKey = keys();
    // The walk, its chains spilled with their vertices' keys.
    const std::string walked = folder_ + "/walked";
    {
      SpillWriter chains(walked);
      geometry::LineJoinOptions options;
      options.directed = request_.directed;
      options.splitAtJunctions = request_.splitAtJunctions;
      geometry::WalkEndKeys(std::move(endKey), zEnd_.size(), options,
                            [&](const geometry::KeyChain& chain) {
                              // gather() reads these fields back in this order. A chain has one
                              // segment fewer than keys, so only the number of keys is stored; a
                              // closed chain of 3 segments has 4 keys.
                              chains.put(std::uint64_t{chain.keys.size()});
                              chains.put(std::uint8_t{chain.closed});
                              chains.write(chain.keys.data(), chain.keys.size() * 4);
                              chains.write(chain.segments.data(), chain.segments.size() * 4);
                              chains.write(chain.reversed.data(), chain.reversed.size());
                            });
      chains.close();
    }
    gather(walked, out);
    std::filesystem::remove(walked);
  }

 private:
  struct Fields {
    std::uint32_t global;
    SegmentRecord record;
    std::array<double, 2> z{}, m{};
  };

  // Per end its key, per key its earliest end and those of its Z and M.
  std::vector<std::uint32_t> keys() {
    std::vector<SpillWriter> buckets;
    for (std::size_t b = 0; b < buckets_; ++b) {
      buckets.emplace_back(folder_ + "/ends-" + std::to_string(b), 1 << 16);
    }
    global_.reserve(n_);
    if (request_.provenance) featureStart_.reserve(n_);
    {
      SpillReader in(file_);
      std::vector<geometry::Segment> block;
      std::vector<std::uint8_t> flags;
      const auto spill = [&] {
        // Rounding is left to the engine, so points match here as they do in an ordinary join.
        // Only the rounded points are used: the engine's key numbers hold within this block alone.
        std::optional<geometry::KeyedEnds> rounded;
        if (request_.decimals) {
          geometry::LineJoinOptions options;
          options.decimals = request_.decimals;
          rounded = geometry::EndKeys(block, options);
        }
        // The block's segments are already in global_, so its first local number is the count less
        // the block. After 70000 segments the last block has 4464 and starts at 65536.
        const std::size_t first = global_.size() - block.size();
        for (std::size_t i = 0; i < block.size(); ++i) {
          for (std::size_t end = 0; end < 2; ++end) {
            const geometry::Coord point =
                rounded ? rounded->points[rounded->key[2 * i + end]] : block[i].pts[end];
            // The field named `segment` holds the end's number, and `unused` its flags: 1 for a Z
            // that is present, 2 for an M.
            const EndRecord record{bitsOf(point.x), bitsOf(point.y),
                                   static_cast<std::uint32_t>(2 * (first + i) + end),
                                   flags[2 * i + end]};
            // The bucket depends on the point alone, so equal points always meet in one bucket and
            // each bucket can be given its keys by itself.
            buckets[mixed(record.x, record.y) % buckets_].put(record);
          }
        }
        block.clear();
        flags.clear();
      };
      std::int64_t lastFeature = 0;
      while (global_.size() < n_) {
        const Fields fields = read(in);
        const std::size_t i = global_.size();
        global_.push_back(fields.global);
        // A feature's segments follow one another: a new id is a new feature.
        if (request_.provenance) {
          // Holds the local number of the feature's first segment: features 7, 7, 9 give 0, 0, 2.
          // The test on i keeps a first feature with id 0 from matching the initial value.
          featureStart_.push_back(i > 0 && fields.record.feature == lastFeature
                                      ? featureStart_.back()
                                      : static_cast<std::uint32_t>(i));
        }
        lastFeature = fields.record.feature;
        block.push_back(fields.record.segment);
        for (std::size_t end = 0; end < 2; ++end) {
          flags.push_back(static_cast<std::uint8_t>((hasZ_ && !std::isnan(fields.z[end]) ? 1 : 0) |
                                                    (hasM_ && !std::isnan(fields.m[end]) ? 2 : 0)));
        }
        if (block.size() == (1 << 16)) spill();
      }
      spill();
    }
    std::vector<std::uint32_t> endKey(2 * n_);
    for (std::size_t b = 0; b < buckets_; ++b) {
      const std::string path = buckets[b].path();
      // The writer is closed before its file is read, so that all records are there.
      buckets[b].close();
      std::vector<EndRecord> ends;
      {
        SpillReader in(path);
        getVector(in, ends, in.size() / sizeof(EndRecord));
      }
      std::filesystem::remove(path);
      // Equal points become neighbours, the lowest end number first. The order among different
      // points does not matter, only that equal ones are adjacent.
      std::sort(ends.begin(), ends.end(), [](const EndRecord& a, const EndRecord& b) {
        return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.segment < b.segment;
      });
      for (std::size_t i = 0; i < ends.size();) {
        std::size_t j = i;
        // Keys are numbered on across the buckets, since each run of equal points adds one entry
        // to zEnd_, earliest_ and mEnd_.
        const auto key = static_cast<std::uint32_t>(zEnd_.size());
        // Both start at the earliest end, whose missing value is then used if none has one. For
        // ends 3 without values, 8 with a Z and 12 with both, the earliest is 3, the Z comes from
        // 8 and the M from 12.
        std::uint32_t z = ends[i].segment, m = ends[i].segment;
        bool zFound = false, mFound = false;
        for (; j < ends.size() && ends[j].x == ends[i].x && ends[j].y == ends[i].y; ++j) {
          endKey[ends[j].segment] = key;
          if (!zFound && (ends[j].unused & 1)) z = ends[j].segment, zFound = true;
          if (!mFound && (ends[j].unused & 2)) m = ends[j].segment, mFound = true;
        }
        earliest_.push_back(ends[i].segment);
        // A vertex's Z is its key's earliest end's with a Z, its M the
        // earliest end's with an M: missing where none has one.
        zEnd_.push_back(z);
        mEnd_.push_back(m);
        i = j;
      }
    }
    return endKey;
  }

  // Reads one record in sequence. A column the file lacks takes no bytes and leaves zeros that
  // callers must not use.
  Fields read(SpillReader& in) const {
    Fields fields;
    fields.global = in.take<std::uint32_t>();
    fields.record = in.take<SegmentRecord>();
    if (hasZ_) fields.z = in.take<std::array<double, 2>>();
    if (hasM_) fields.m = in.take<std::array<double, 2>>();
    return fields;
  }

  // The partition's file mapped for reading at random; the pages read are
  // given back every so many reads, so that they never add up to the file.
  struct Mapped {
    const char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t reads = 0;
    explicit Mapped(const std::string& path) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error(path + ": cannot open a temporary file");
      size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
      // mmap refuses a length of zero, so an empty file ends in the exception below.
      void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      ::close(fd);
      if (at == MAP_FAILED) throw std::runtime_error(path + ": cannot map a temporary file");
      bytes = static_cast<const char*>(at);
      ::madvise(at, size, MADV_RANDOM);
    }
    ~Mapped() { ::munmap(const_cast<char*>(bytes), size); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    const char* read(std::size_t offset) {
      // Every 262144th read gives the pages back. Pointers stay valid, because the mapping is
      // read-only and backed by the file, and a later access loads the page again.
      if ((++reads & 0x3FFFF) == 0) ::madvise(const_cast<char*>(bytes), size, MADV_DONTNEED);
      return bytes + offset;
    }
  };

  // The fields of local segment i.
  Fields at(Mapped& file, std::size_t i) const {
    const char* bytes = file.read(i * recordBytes_);
    Fields fields;
    std::size_t p = 0;
    // Copied byte by byte because the unpadded records may put a double at an address it is not
    // aligned for.
    const auto take = [&](void* to, std::size_t size) {
      std::memcpy(to, bytes + p, size);
      p += size;
    };
    take(&fields.global, sizeof fields.global);
    take(&fields.record, sizeof fields.record);
    if (hasZ_) take(fields.z.data(), 16);
    if (hasM_) take(fields.m.data(), 16);
    return fields;
  }

  void gather(const std::string& walked, SpillWriter& out) {
    Mapped mapped(file_);
    SpillReader in(walked);
    std::vector<std::uint32_t> keys, items;
    std::vector<std::uint8_t> reversed;
    std::unordered_set<std::uint32_t> listed;
    std::uint64_t vertices = 0;
    while (in.get(vertices)) {
      const bool closed = in.take<std::uint8_t>() != 0;
      getVector(in, keys, vertices);
      getVector(in, items, vertices - 1);
      getVector(in, reversed, vertices - 1);
      // The chain is labelled with the global number of its lowest local segment, whatever place
      // that has in the chain. A chain must have at least one segment for this.
      out.put(std::uint64_t{global_[*std::min_element(items.begin(), items.end())]});
      out.put(vertices);
      out.put(std::uint8_t{closed});
      for (const std::uint32_t key : keys) {
        // Halving an end's number gives its segment and the remainder its side: end 7 is the
        // second end of segment 3.
        const std::uint32_t end = earliest_[key];
        geometry::Coord point = at(mapped, end / 2).record.segment.pts[end % 2];
        // The file holds the coordinates unrounded, so the point is rounded again as it was for
        // its key. A segment with both ends on it gives a single point.
        if (request_.decimals) {
          geometry::LineJoinOptions options;
          options.decimals = request_.decimals;
          const geometry::Segment alone{{point, point}};
          point = geometry::EndKeys(std::span(&alone, 1), options).points[0];
        }
        out.put(point);
      }
      // All points come first, then the Z and M vertex by vertex: z0, m0, z1, m1 when both exist.
      for (const std::uint32_t key : keys) {
        if (hasZ_) out.put(at(mapped, zEnd_[key] / 2).z[zEnd_[key] % 2]);
        if (hasM_) out.put(at(mapped, mEnd_[key] / 2).m[mEnd_[key] % 2]);
      }
      if (request_.provenance) {
        listed.clear();
        std::vector<std::int64_t> fids;
        // Each feature once, in chain order.
        for (std::size_t k = 0; k < items.size(); ++k) {
          out.put(std::uint64_t{global_[items[k]]});
          out.put(reversed[k]);
          const std::uint32_t feature = featureStart_[items[k]];
          // The first segment's number identifies the feature, and its id is read from that
          // record, so no ids need to be kept in memory.
          if (listed.insert(feature).second) fids.push_back(at(mapped, feature).record.feature);
        }
        out.put(std::uint64_t{fids.size()});
        putVector(out, fids);
      }
    }
  }

  std::string file_;
  std::size_t n_;
  const JoinRequest& request_;
  bool hasZ_, hasM_;
  std::string folder_;
  std::size_t recordBytes_ = 0;
  std::size_t buckets_ = 1;
  std::vector<std::uint32_t> global_, featureStart_;
  std::vector<std::uint32_t> earliest_, zEnd_, mEnd_;
};

}  // namespace

// The temporary files have fixed names in `folder`, so two walks must not use one folder at the
// same time. `out` is left open for the caller.
void WalkOnKeys(const std::string& file, std::size_t segments, const JoinRequest& request,
                bool hasZ, bool hasM, std::size_t memoryBytes, const std::string& folder,
                SpillWriter& out) {
  OversizedWalk(file, segments, request, hasZ, hasM, memoryBytes, folder).run(out);
}

}  // namespace io::partition::detail
