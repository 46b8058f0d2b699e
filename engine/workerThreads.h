#pragma once

// How many worker threads the matcher and the reader use: the value of the
// environment variable RELAXOGRAM_THREADS when it is a positive integer, else
// every core of the machine. Any other value is named in one warning on
// standard error. Read at each call, so a benchmark or a test may change it
// between runs.
unsigned workerThreads();
