// SHA-256 verification throughput of a 1 GiB file through the hashing path
// the pack downloader uses for files already on disk.

#include "Models/Sha256.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr qint64 kFileBytes = qint64(1) << 30;

// Created once for the whole run, deleted with the folder at exit.
struct BenchFile {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/pack.bin");

    BenchFile()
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
            file.write(chunk);
        }
        std::fprintf(stderr, "bench file: %s\n", qPrintable(path));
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

BENCHMARK_MAIN();
