#pragma once

// Symbols of the exported interface; everything else stays hidden.
#define HALVORN_API __attribute__((visibility("default")))
