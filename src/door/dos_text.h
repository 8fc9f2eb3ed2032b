// Reading a text file the way a DOS program reads it in text mode: CR LF and a
// lone LF both end a line (read as '\n'), a CR is never handed to the reader,
// and Ctrl-Z (1Ah) ends the file. On top of that the formatted reads of the C
// library (a word, a number) and fgets-style whole-line reads.
//
// The formatted reads skip white space, line ends included, then take one
// token. They answer 1 when a value was stored, 0 when the next characters do
// not form one (the field is left as it was and only the white space, plus a
// lone sign, has been consumed, as fscanf leaves it) and EOF at the end of the
// file (the field is left as it was). Numbers wrap to their width as a 16- or
// 32-bit DOS int does.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// Opens a file for reading. nullptr when it cannot be opened or cannot be
// read at all, and for anything that is not a regular file: a FIFO or a
// device may never end, or never answer. When why is given it then points
// at the reason, in words.
pc::File* door_text_open(const char* path, const char** why = nullptr);

// The next character in text mode, or EOF (end of file, Ctrl-Z, read error).
int door_text_getc(pc::File* file);

// A word of non-blank characters. At most size - 1 characters are stored; the
// rest of a longer word is read and dropped, so the next read starts after it.
int door_text_word(pc::File* file, char* out, int size);

int door_text_int16(pc::File* file, int16_t& out);    // signed decimal
int door_text_int32(pc::File* file, int32_t& out);    // signed decimal
int door_text_uint16(pc::File* file, uint16_t& out);  // unsigned decimal
int door_text_hex16(pc::File* file, uint16_t& out);   // hexadecimal, 0x allowed

// The same reads on a text already in memory (sscanf).
int door_text_parse_uint16(const char* text, uint16_t& out);
int door_text_parse_int32(const char* text, int32_t& out);

// fgets: reads up to and including the line end, at most n - 1 characters,
// and stores them with a NUL. Returns how many characters were read (the
// caller drops the last one, normally the line end), or -1 when the file
// ended before any character and nothing was stored.
int door_text_line(pc::File* file, char* buffer, int n);

// Ends the line on which a formatted read stopped: a whole-line read into a
// scratch buffer whose text is thrown away. Same result as door_text_line.
int door_text_rest(pc::File* file, char* scratch, int n);

// Reads characters up to and including the next line end, or to the end of
// the file, whatever the line holds.
void door_text_skip_line(pc::File* file);
