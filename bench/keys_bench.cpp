// Cost of building and comparing index keys of the shade tables: the
// primary keys of Shades (ManCode, ItemCode, TypeCode, Shade) and ShadesLoc
// (those and Warehouse, Bay, Location), under "ANSI Standard" and German.
// Comparisons pair keys from one sorted run of realistic rows, so that most
// pairs share their leading fields as they do inside an index page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "engine/data/record_format.h"
#include "engine/index/key_format.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/locale.h"
#include "engine/types/field_types.h"

namespace {

using namespace larder;

// Sets only name, type and length and leaves the rest zero. Put below reads DataSize, so it can
// run only after InstallFieldDefinitions has gone over the list.
TLarderFieldDefinition Text(const char* Name, uint16_t Length) {
    TLarderFieldDefinition D{};
    D.FieldName.Set(Name);
    D.DataType = dtString;
    D.Length = Length;
    return D;
}

// Rows, key format and keys for one benchmark run. Locale is declared before Format, which is
// given a pointer to its character map, so it is destroyed after Format. Records stay in
// generation order while Keys are sorted, so the same position in both need not mean the same row.
struct TShadeKeys {
    std::vector<TLarderFieldDefinition> Fields;
    uint16_t RecordLength = 0;
    std::unique_ptr<TLarderLocale> Locale;
    TLarderKeyFormat Format;
    std::vector<std::vector<uint8_t>> Records;
    std::vector<std::vector<uint8_t>> Keys;

    TShadeKeys(uint32_t LocaleID, bool WithLocation, long long Count) {
        Fields = {Text("ManCode", 5),    Text("ItemCode", 10), Text("TypeCode", 2), Text("Shade", 10),
                  Text("Warehouse", 10), Text("Bay", 10),      Text("Location", 10)};
        RecordLength = InstallFieldDefinitions(Fields).RecordLength;
        Locale = std::make_unique<TLarderLocale>(Engine(), LocaleID, "L", "L");
        TLarderIndexDefinition Index{};
        Index.KeyUnique = 1;
        // The short key is the first four of the seven fields; the rows carry all seven either
        // way.
        const int FieldCount = WithLocation ? 7 : 4;
        Index.KeyFieldCount = static_cast<uint8_t>(FieldCount);
        // Field numbers count from 1: I = 0 stores 1, which is ManCode, matching the FieldNum - 1
        // in Put.
        for (int I = 0; I < FieldCount; ++I) Index.KeyFields[I] = static_cast<uint16_t>(I + 1);
        Format.Prepare(Index, PrimaryIndexPos,
                       {.Fields = Fields,
                        .RecordLength = RecordLength,
                        .LocaleID = LocaleID,
                        .CharMap = &Locale->GetCharMap(),
                        .TableName = "ShadesLoc"});

        // A fixed seed gives each locale and key width the same rows for the same Count, so their
        // figures can be compared.
        std::mt19937 Random(1);
        // The escape \xD6 ends at L because L is no hex digit; a letter from A to F there would be
        // read as part of it.
        const char* Makers[] = {"ACME", "BERG", "C\xD6LN", "DUVAL", "ERIKS"};
        const char* Types[] = {"WL", "CT", "SI"};
        char Buffer[32];
        for (long long I = 0; I < Count; ++I) {
            std::vector<uint8_t> R(RecordLength, 0);
            auto Put = [&](uint16_t FieldNum, const std::string& Value) {
                const TLarderFieldDefinition& D = Fields[FieldNum - 1];
                std::vector<uint8_t> V(D.DataSize, 0);
                // Copies at most DataSize - 1 bytes into a zeroed buffer, so at least one zero
                // byte ends the text.
                std::copy_n(Value.begin(), std::min<size_t>(Value.size(), D.DataSize - 1u), V.begin());
                PutFieldValue(D, R.data(), V.data());
            };
            Put(1, Makers[Random() % 5]);
            // Rows may repeat, as nothing filters them: the first four fields allow 5 * 400 * 3 *
            // 200 = 1,200,000 combinations.
            std::snprintf(Buffer, sizeof(Buffer), "IT%05u", unsigned(Random() % 400));
            Put(2, Buffer);
            Put(3, Types[Random() % 3]);
            std::snprintf(Buffer, sizeof(Buffer), "Shade %03u", unsigned(Random() % 200));
            Put(4, Buffer);
            std::snprintf(Buffer, sizeof(Buffer), "W%u", unsigned(Random() % 4));
            Put(5, Buffer);
            std::snprintf(Buffer, sizeof(Buffer), "Bay %02u", unsigned(Random() % 30));
            Put(6, Buffer);
            std::snprintf(Buffer, sizeof(Buffer), "L%03u", unsigned(Random() % 500));
            Put(7, Buffer);
            Records.push_back(std::move(R));
        }
        for (const auto& R : Records) {
            // The key is built in a full-size buffer, then cut to KeySize(), the length passed to
            // each comparison.
            std::vector<uint8_t> K(KeyBufferSize);
            Format.GetKeyValues(R.data(), K.data());
            K.resize(Format.KeySize());
            Keys.push_back(std::move(K));
        }
        // Sorted with the format's own comparison, not by bytes, since the binary search in
        // SearchShadeKeys relies on that order.
        std::sort(Keys.begin(), Keys.end(), [&](const auto& A, const auto& B) {
            return Format.CompareKeys(A.data(), B.data(), Format.KeySize()) < 0;
        });
    }
};

// Neighbours in key order and keys a few apart: equal leading fields, as a
// search inside a page meets them.
void CompareShadeKeys(benchmark::State& State, uint32_t LocaleID, bool WithLocation) {
    TShadeKeys S(LocaleID, WithLocation, bench::BenchSize(4096, 64));
    const size_t N = S.Keys.size();
    const uint32_t Length = S.Format.KeySize();
    size_t I = 0;
    for (auto _ : State) {
        const size_t J = (I * 7 + 1) % N;
        // The partner lies 1 to 8 places after J: I = 0 pairs 1 with 2, I = 9 pairs 64 with 66. At
        // the end it wraps to the first keys.
        const size_t K = (J + 1 + (I & 7)) % N;
        benchmark::DoNotOptimize(S.Format.CompareKeys(S.Keys[J].data(), S.Keys[K].data(), Length));
        ++I;
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

void BM_CompareKeys_Shades4Fields_Ansi(benchmark::State& State) { CompareShadeKeys(State, 0, false); }
void BM_CompareKeys_Shades4Fields_German(benchmark::State& State) { CompareShadeKeys(State, GermanLocaleID, false); }
void BM_CompareKeys_ShadesLoc7Fields_Ansi(benchmark::State& State) { CompareShadeKeys(State, 0, true); }
void BM_CompareKeys_ShadesLoc7Fields_German(benchmark::State& State) { CompareShadeKeys(State, GermanLocaleID, true); }
BENCHMARK(BM_CompareKeys_Shades4Fields_Ansi);
BENCHMARK(BM_CompareKeys_Shades4Fields_German);
BENCHMARK(BM_CompareKeys_ShadesLoc7Fields_Ansi);
BENCHMARK(BM_CompareKeys_ShadesLoc7Fields_German);

// A binary search of a page's worth of sorted keys, as the descent does.
void SearchShadeKeys(benchmark::State& State, uint32_t LocaleID) {
    TShadeKeys S(LocaleID, true, bench::BenchSize(4096, 64));
    // Probes come from the whole run but only the first 128 keys are searched, so a probe sorting
    // after them ends at Low = 128, after 7 comparisons.
    const size_t Page = std::min<size_t>(S.Keys.size(), 128);
    const uint32_t Length = S.Format.KeySize();
    size_t I = 0;
    for (auto _ : State) {
        const auto& Probe = S.Keys[(I * 13) % S.Keys.size()];
        size_t Low = 0, High = Page;
        // Keys before Low sort below the probe and keys from High on do not, so Low ends at the
        // first of equal keys.
        while (Low < High) {
            const size_t Mid = (Low + High) / 2;
            if (S.Format.CompareKeys(S.Keys[Mid].data(), Probe.data(), Length) < 0)
                Low = Mid + 1;
            else
                High = Mid;
        }
        benchmark::DoNotOptimize(Low);
        ++I;
    }
    // One item is a whole search, not one comparison.
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

void BM_PageSearch_ShadesLoc7Fields_Ansi(benchmark::State& State) { SearchShadeKeys(State, 0); }
void BM_PageSearch_ShadesLoc7Fields_German(benchmark::State& State) { SearchShadeKeys(State, GermanLocaleID); }
BENCHMARK(BM_PageSearch_ShadesLoc7Fields_Ansi);
BENCHMARK(BM_PageSearch_ShadesLoc7Fields_German);

void BuildShadeKeys(benchmark::State& State, uint32_t LocaleID) {
    TShadeKeys S(LocaleID, true, bench::BenchSize(1024, 16));
    TLarderKeyBuffer Key;
    size_t I = 0;
    for (auto _ : State) {
        // Each pass overwrites the same buffer, so no allocation for it is timed.
        S.Format.GetKeyValues(S.Records[I++ % S.Records.size()].data(), Key.data());
        benchmark::DoNotOptimize(Key.data());
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

void BM_GetKeyValues_ShadesLoc7Fields_Ansi(benchmark::State& State) { BuildShadeKeys(State, 0); }
BENCHMARK(BM_GetKeyValues_ShadesLoc7Fields_Ansi);

} // namespace
