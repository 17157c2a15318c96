// The key lists and the tokenizer beside plain std::string / std::string_view code doing
// the same work: finding a key where it begins a pair (without regard to case), setting
// its value, and cutting a text into fields that are each a text of their own.
// Items per second stay flat across the sizes when the cost grows linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"

namespace {

std::string keyList(int pairs) {
    std::string list;
    for (int i = 0; i < pairs; ++i) {
        list += "KEY" + std::to_string(i) + "=value" + std::to_string(i) + ";";
    }
    return list;
}

// The key looked up: the last pair's, in other case, so the whole list is scanned.
std::string lastKey(int pairs) {
    return "key" + std::to_string(pairs - 1);
}

std::string middleKey(int pairs) {
    return "Key" + std::to_string(pairs / 2);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Offset of the pair that key begins, or npos.
size_t findPair(std::string_view list, std::string_view key) {
    for (size_t at = 0; at + key.size() < list.size();) {
        size_t i = 0;
        while (i < key.size() && upper(list[at + i]) == upper(key[i])) {
            ++i;
        }
        if (i == key.size() && list[at + i] == '=') {
            return at;
        }
        at = list.find(';', at);
        if (at == std::string_view::npos) {
            break;
        }
        ++at;
    }
    return std::string_view::npos;
}

void valueKordlls(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const CStrSemiKeys list(keyList(pairs).c_str());
    const std::string key = lastKey(pairs);
    CString value;
    for (auto _ : state) {
        value = list.value(key.c_str());
        benchmark::DoNotOptimize(static_cast<const char*>(value));
    }
    if (value != ("value" + std::to_string(pairs - 1)).c_str()) {
        state.SkipWithError("value gave the wrong text");
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}

void valueBaseline(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const std::string list = keyList(pairs);
    const std::string key = lastKey(pairs);
    std::string value;
    for (auto _ : state) {
        const size_t pair = findPair(list, key);
        value.clear();
        if (pair != std::string::npos) {
            const size_t first = pair + key.size() + 1;
            value = std::string_view(list).substr(first, list.find(';', first) - first);
        }
        benchmark::DoNotOptimize(value.data());
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}

void setValueKordlls(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    CStrSemiKeys list(keyList(pairs).c_str());
    const std::string key = middleKey(pairs);
    for (auto _ : state) {
        list.setValue(key.c_str(), "changed");
        benchmark::DoNotOptimize(list.ptr());
    }
    if (list.value(key.c_str()) != "changed") {
        state.SkipWithError("setValue did not store the value");
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}

void setValueBaseline(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    std::string list = keyList(pairs);
    const std::string key = middleKey(pairs);
    for (auto _ : state) {
        const size_t pair = findPair(list, key);
        if (pair == std::string::npos) {
            list += key + "=changed;";
        } else {
            const size_t first = pair + key.size() + 1;
            const size_t end = list.find(';', first);
            list.replace(pair, (end == std::string::npos ? list.size() : end) - pair,
                         key + "=changed");
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}

std::string fieldText(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "field" + std::to_string(i % 1000) + ";";
    }
    text.resize(bytes);
    return text;
}

void tokenizeKordlls(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    CStrDelim fields(';', fieldText(bytes).c_str());
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        fields.reset();
        while (fields.more()) {
            total += static_cast<size_t>(fields.next().GetLength()) + 1;
        }
        benchmark::DoNotOptimize(total);
    }
    if (total < bytes - 1 || total > bytes + 1) {
        state.SkipWithError("the fields do not cover the text");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void tokenizeBaseline(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::string text = fieldText(bytes);
    for (auto _ : state) {
        size_t total = 0;
        const std::string_view rest(text);
        for (size_t at = 0; at != std::string_view::npos;) {
            const size_t end = rest.find(';', at);
            const std::string field(
                rest.substr(at, end == std::string_view::npos ? end : end - at));
            total += field.size() + 1;
            at = end == std::string_view::npos || end + 1 >= rest.size() ? std::string_view::npos
                                                                         : end + 1;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(valueKordlls)->Name("SemiKeysValue/kordlls")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(valueBaseline)->Name("SemiKeysValue/baseline")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(setValueKordlls)->Name("SemiKeysSetValue/kordlls")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(setValueBaseline)->Name("SemiKeysSetValue/baseline")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(tokenizeKordlls)->Name("Tokenize/kordlls")->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(tokenizeBaseline)->Name("Tokenize/baseline")->Arg(256 << 10)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
