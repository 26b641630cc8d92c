// SHA-256 verification throughput of a 1 GiB file through the hashing path
// the pack downloader uses for files already on disk.
//
// KOLU_BENCH_FILE=<path> writes the file there (or reuses one of exactly
// 1 GiB already there) and leaves it in place, so that other hashers can be
// timed on the same bytes: openssl dgst -sha256 <path>, sha256sum <path>.
// Without it the file lives in a temporary folder removed at exit.

#include "Models/Sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

constexpr qint64 kFileBytes = qint64(1) << 30;

// Created once for the whole run.
struct BenchFile {
    QTemporaryDir dir;
    QString path;

    BenchFile()
    {
        const QString kept = qEnvironmentVariable("KOLU_BENCH_FILE");
        path = kept.isEmpty() ? dir.path() + QStringLiteral("/pack.bin") : kept;
        if (kept.isEmpty() || QFileInfo(path).size() != kFileBytes)
            write();
        std::fprintf(stderr, "bench file: %s%s\n", qPrintable(path), kept.isEmpty() ? "" : " (kept)");
    }

    void write() const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            std::abort();
        }
        std::mt19937_64 random(42);
        QByteArray chunk(4 * 1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileBytes; written += chunk.size()) {
            auto *words = reinterpret_cast<quint64 *>(chunk.data());
            for (qsizetype i = 0; i < chunk.size() / qsizetype(sizeof(quint64)); ++i)
                words[i] = random();
            if (file.write(chunk) != chunk.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                std::abort();
            }
        }
    }
};

BenchFile &benchFile()
{
    static BenchFile file;
    return file;
}

void BM_Sha256VerifyFile(benchmark::State &state)
{
    const QString path = benchFile().path;
    QString digest;
    for (auto _ : state) {
        digest = kolu::Sha256::ofFile(path);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.SetLabel(digest.left(16).toStdString());
}
BENCHMARK(BM_Sha256VerifyFile)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

} // namespace
