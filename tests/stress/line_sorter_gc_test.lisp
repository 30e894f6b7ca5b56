;;;; The load-time line sorter under a collector forced to run very often (the test sets
;;;; GC_FREE_SPACE_DIVISOR): inputs whose trees grow deep paths (which move to collector
;;;; memory), get a key index, and hold strings of both string types, each sorted as the
;;;; standard functions sort it.
(load (merge-pathnames "../lisp/harness.lisp" *load-truename*) :verbose nil)

(defun expected-sort (lines)
  (format nil "~{~A~%~}" (sort (remove-duplicates lines :test #'string=) #'string<)))

(defun random-line (max-length)
  (let ((line (make-string (random max-length))))
    (dotimes (i (length line) line)
      (setf (char line i)
            (case (random 30)
              (0 (code-char (+ 250 (random 20))))
              (1 (code-char (+ 900 (random 100))))
              (t (char "abcde" (random 5))))))))

(defun lines-text (lines) (format nil "~{~A~%~}" lines))

(deftest sorted-inputs-come-out-as-the-standard-sort ()
  (let ((*random-state* (make-random-state 20261218)))
    (dolist (lines
             (list
              ;; many duplicates among short lines
              (loop repeat 3000 collect (random-line 4))
              ;; ascending input: one long chain, walked with a deep path
              (loop for i below 1500 collect (format nil "~8,'0D" i))
              ;; descending, then random long lines
              (append (loop for i from 800 downto 1 collect (format nil "~6,'0D" i))
                      (loop repeat 500 collect (random-line 200)))
              ;; empty lines and a single line repeated
              (append (loop repeat 50 collect "") (loop repeat 50 collect "same"))))
      (check (load-module (lines-text lines)) (expected-sort lines) :test #'string=))))

(run-tests)
