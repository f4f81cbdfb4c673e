#pragma once

#include "framework_config.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vessra
{
    // All file functions open read-only with a sequential-access hint, are not inherited by child
    // processes, close the file on every exit and report every failure as -1 (or false): they
    // deliver all bytes asked for or nothing. Paths may be Windows-style (see NormalizePath).

    // The file's size in bytes, or -1 when it cannot be opened or examined.
    int64_t QueryFileSize(const wchar_t* path);

    // Reads the whole regular file into buffer and returns its size; -1 when it cannot be opened,
    // is no regular file, is larger than bufferSize or a read fails.
    int64_t ReadFileAll(const wchar_t* path, char* buffer, size_t bufferSize);

    // Reads exactly length bytes from byte offset and returns length; -1 when the file cannot be
    // opened, is no regular file, holds fewer than length bytes in all, ends before
    // offset + length or a read fails.
    int64_t ReadFilePartial(const wchar_t* path, char* buffer, size_t length, size_t offset);

    // Reads and parses a strict JSON file (no comments). On success replaces out and returns true;
    // otherwise logs an error naming the file and returns false.
    bool ParseJsonFile(const wchar_t* path, json& out);

    // The path of the last file ParseJsonFile parsed successfully on this thread (empty if none);
    // configuration messages name it when nothing else tells where the data came from.
    const std::wstring& GetLastParsedJsonFile();

} // namespace vessra
