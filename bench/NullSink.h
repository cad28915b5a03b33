// A sink that takes every byte and keeps none, for measuring the stages
// before it alone.
#pragma once

#include <benchmark/benchmark.h>

#include "UAudioConverter.h"

struct TNullSink : IWritable {
  bool Write(const void* Data, int32_t DataSize) override {
    benchmark::DoNotOptimize(Data);
    benchmark::DoNotOptimize(DataSize);
    return true;
  }
  bool Finish() override { return true; }
};
