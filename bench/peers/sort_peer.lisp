;;;; The compiled-Lisp peer of the line sorter: distinct lines of standard input in ascending
;;;; string order. It reads and writes through the same kind of stream as the tree01-sort
;;;; command (byte-transparent latin-1, fully buffered, straight on the file descriptors), so
;;;; that a difference between the two is a difference in sorting.

(declaim (optimize (speed 3) (safety 1) (debug 0)))

(defun read-all-lines (stream)
  (let ((lines '()))
    (loop for line = (read-line stream nil nil)
          while line
          do (push line lines))
    (nreverse lines)))

(defun write-distinct (sorted stream)
  ;; Equal lines are adjacent once sorted, so comparing with the last one written is enough.
  (let ((previous nil))
    (dolist (line sorted)
      (unless (and previous (string= line previous))
        (write-line line stream)
        (setf previous line)))))

;; Character streams straight on the file descriptors, decoding one byte as one character.
(defun fd-stream (fd direction)
  (ext:make-stream-from-fd fd direction :buffering :full :element-type 'character
                                        :external-format :latin-1))

(defun sort-standard-input ()
  (let ((in (fd-stream 0 :input))
        (out (fd-stream 1 :output)))
    ;; A merge sort of the list: its time does not depend on how ordered the input already is.
    (write-distinct (stable-sort (read-all-lines in) #'string<) out)
    (finish-output out)))

(sort-standard-input)
