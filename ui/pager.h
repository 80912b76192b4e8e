// Paged output of text files to the user.
//
// This version copies the file to standard output without paging; the pager
// proper (PAGER setting, built-in screen-by-screen pager) comes later.
#pragma once

// show_file_paged shows the text file called path on standard output. console
// marks display-only messages (always shown with the built-in pager). Returns
// 0 after showing, -1 when the file cannot be opened.
int show_file_paged(const char *path, bool console = false);
