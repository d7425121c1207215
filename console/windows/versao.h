/*
 * Holds the version text that the about window shows.
 */
#pragma once

inline constexpr const char* VersaoPrograma = "1.0.0.2";
