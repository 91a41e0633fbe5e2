#pragma once
// Rank files and the download cache.
//
// An address beginning with "http://" or "https://" is fetched by an HTTP GET; any other address
// would need a blob-storage layer, which this build does not have (MissingComponentError).
// Fetched files are kept in the download cache folder, one file per address named by the SHA-1
// hex digest of the address: TIKTOKEN_CACHE_DIR if set, else DATA_GYM_CACHE_DIR if set, else
// "data-gym-cache" in the system's temporary folder when that folder is missing or is this
// user's own and closed to others (not a link), else "data-gym-cache" in the user's cache
// folder ($XDG_CACHE_HOME, ~/.cache); a variable set to "" turns the cache off.
//
// Only regular cache entries are read, without waiting on them (a FIFO, a device, a folder
// counts as no entry), and a pinned read takes at most 8 MiB. A cache that cannot be read or
// written is passed over: the read goes on as without a cache, with one line on standard
// error per kind of trouble for the process.
//
// A read may name the SHA-256 its file must have (the encoding constructors pin the digests of
// the known rank files). Then a cache entry without that digest is removed and the file fetched
// again, a download without it fails and is not cached, and a copy of the file shipped with the
// program (set_shipped_rank_file_dir) is taken instead of a download when it has the digest.
// Reads without a digest take the cache entry as it stands.
//
// A download from an https:// address follows redirects to https:// addresses only.

#include <filesystem>
#include <string>
#include <string_view>

#include "tokenizer/rank_list.h"
#include "tokenizer/types.h"

namespace ostrelle::tokenizer {

// The file's bytes. HttpError on a transport failure (curl's message) or a status other than
// success (the status and the address); certificates are verified.
std::string read_file(std::string_view blobpath);

// The file's bytes through the download cache. `expected_sha256` ("" for none) is the file's
// digest in lowercase hex; a download without it is a ValueError.
std::string read_file_cached(std::string_view blobpath, std::string_view expected_sha256 = {});

// The folder of rank files shipped with the program ("" for none, the default). When a read
// with an expected digest finds no good cache entry and this folder holds a file named like
// the last path segment of the address (e.g. cl100k_base.tiktoken) with that digest, the file
// is taken as if downloaded: it is written into the cache (when the cache is on) and nothing
// is fetched. A shipped file without the digest is passed over with one line on standard
// error, and the download runs. May be called from any thread.
void set_shipped_rank_file_dir(std::filesystem::path dir);
std::filesystem::path shipped_rank_file_dir();

// The rank table of a rank file (lines of "<base64 token> <rank>").
RankTable load_tiktoken_bpe(std::string_view tiktoken_bpe_file,
                            std::string_view expected_sha256 = {});
// The same as a list in the file's order, the form an encoding is built from.
RankList load_rank_list(std::string_view tiktoken_bpe_file, std::string_view expected_sha256 = {});

// Always fails with MissingComponentError: writing goes through the blob-storage layer only.
void dump_tiktoken_bpe(const RankTable& bpe_ranks, std::string_view tiktoken_bpe_file);

// The rank table of a data-gym pair, checked against its encoder.json; AssertionError when the
// two files disagree.
RankTable data_gym_to_mergeable_bpe_ranks(std::string_view vocab_bpe_file,
                                          std::string_view encoder_json_file,
                                          std::string_view vocab_bpe_sha256 = {},
                                          std::string_view encoder_json_sha256 = {});

// Parses the contents of a rank file. Lines end at LF, CR LF or CR; empty lines are skipped;
// fields are separated by ASCII white space. ValueError (naming the line) for a line without
// exactly two fields, a token that is not canonical base64 or a rank that is not a decimal
// integer. A token on several lines keeps the rank of its last line.
RankTable parse_tiktoken_bpe(std::string_view contents);
// The same as a list in the file's order (a token on several lines has an entry for each).
RankList parse_rank_list(std::string_view contents);

// A rank table in the rank file form: one line per token in ascending order of rank.
std::string format_tiktoken_bpe(const RankTable& bpe_ranks);

// The folder of the download cache as chosen by the environment; "" when the cache is off.
std::string download_cache_dir();

// The SHA-1 hex digest (40 lowercase digits) of the address: its cache entry name.
std::string cache_entry_name(std::string_view blobpath);

// The SHA-256 hex digest (64 lowercase digits) of the bytes.
std::string sha256_hex(std::string_view bytes);

// For tests: verify https:// servers against the certificates of this PEM file instead of the
// system's ("" restores the system's).
void set_http_ca_file(std::string path);

}  // namespace ostrelle::tokenizer
