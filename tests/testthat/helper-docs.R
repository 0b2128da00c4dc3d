# What the installed help pages claim of a local fit's interval types, read
# from their text: the paragraphs about local fits (those naming a local fit
# or model, and the section "Many rows"), clause by clause. A clause naming
# interval types (quoted, or "the jackknife types") claims they work, with
# adaptive scores too when it says "also with" them; one that says "error"
# or "refuse" claims they fail, with adaptive scores alone when the refusal
# is of "adaptive scores with them". A data frame of page, sentence,
# interval, scores and works.
help_local_interval_claims <- function() {
  db <- tools::Rd_db("TPX")
  types <- c("prediction", "band", "jackknife", "hull", "union")
  out <- list()
  for (page in names(db)) {
    file <- tempfile(fileext = ".txt")
    tools::Rd2txt(db[[page]], out = file, options = list(underline_titles = FALSE))
    lines <- readLines(file, encoding = "UTF-8")
    unlink(file)
    # paragraphs, each with the section it is in
    para <- cumsum(!nzchar(trimws(lines)))
    section <- ""
    for (p in unique(para)) {
      text <- trimws(lines[para == p])
      text <- text[nzchar(text)]
      if (!length(text)) next
      if (length(text) == 1L && grepl("^[A-Z][^.]*:$", text)) {
        section <- text
        next
      }
      body <- gsub("\\s+", " ", paste(text, collapse = " "))
      if (!grepl("local (fit|model)", body) && section != "Many rows:") next
      for (clause in strsplit(body, "(?<=[.;])\\s+", perl = TRUE)[[1]]) {
        named <- types[vapply(types, function(t) grepl(sprintf("\"%s\"", t), clause), logical(1))]
        if (grepl("jackknife types", clause)) named <- union(named, c("jackknife", "hull", "union"))
        if (!length(named)) next
        refused <- grepl("error|refus", clause)
        conditional <- grepl("adaptive scores with (them|it)", clause)
        add <- function(scores, works) {
          out[[length(out) + 1L]] <<- data.frame(page = page, sentence = clause, interval = named,
                                                 scores = scores, works = works,
                                                 stringsAsFactors = FALSE)
        }
        if (refused && conditional) {
          add("constant", TRUE)
          add("adaptive", FALSE)
        } else if (refused) {
          add("constant", FALSE)
        } else {
          add("constant", TRUE)
          if (grepl("also with .*adaptive", clause)) add("adaptive", TRUE)
        }
      }
    }
  }
  do.call(rbind, out)
}
