;;;; Test harness for the module's behaviour as Lisp code sees it. A test file loads this
;;;; file, calls LOAD-MODULE, defines tests with DEFTEST and ends with (RUN-TESTS), which
;;;; prints one line per failure and a closing "N passed, N failed" line, and exits with
;;;; status 1 if anything failed. The module's path comes from the TREE01_FAS variable.

(defvar *tests* '())
(defvar *failures* '())

(defun load-module (&optional (input ""))
  "Loads the module with standard input bound to INPUT; returns what the load wrote."
  (let ((path (ext:getenv "TREE01_FAS")))
    (unless path (error "TREE01_FAS is not set"))
    (with-output-to-string (*standard-output*)
      (let ((*standard-input* (make-string-input-stream input)))
        (load path :verbose nil :print nil)))))

(defmacro deftest (name () &body body)
  `(progn (setf *tests* (append (remove ',name *tests* :key #'car)
                                (list (cons ',name (lambda () ,@body)))))
          ',name))

(defun fail (format-control &rest args)
  (push (apply #'format nil format-control args) *failures*)
  nil)

(defmacro check (form expected &key (test '#'equal))
  "Checks that FORM's value satisfies TEST against EXPECTED."
  (let ((got (gensym)) (want (gensym)))
    `(let ((,got ,form) (,want ,expected))
       (unless (funcall ,test ,got ,want)
         (fail "~S~%    gave ~S, expected ~S" ',form ,got ,want)))))

(defmacro check-values (form &rest expected)
  "Checks every value FORM returns."
  `(check (multiple-value-list ,form) (list ,@expected)))

(defmacro output-of (&body body)
  "What BODY writes to *standard-output*."
  `(with-output-to-string (*standard-output*) ,@body))

(defmacro check-output (form expected-output &optional (expected-value nil value-given))
  "Checks what FORM writes to *standard-output* and, if given, its value."
  (let ((value (gensym)) (text (gensym)))
    `(let* ((,value nil)
            (,text (output-of (setf ,value ,form))))
       (unless (string= ,text ,expected-output)
         (fail "~S~%    wrote ~S, expected ~S" ',form ,text ,expected-output))
       ,@(when value-given
           `((unless (equal ,value ,expected-value)
               (fail "~S~%    gave ~S, expected ~S" ',form ,value ,expected-value)))))))

(defmacro check-signals (condition-type form)
  "Checks that FORM signals a condition of CONDITION-TYPE (storage conditions included)."
  `(handler-case (progn ,form
                        (fail "~S~%    signalled nothing, expected ~S" ',form ',condition-type))
     (,condition-type () t)
     (serious-condition (c)
       (fail "~S~%    signalled ~S, expected ~S" ',form (type-of c) ',condition-type))))

(defmacro with-redefined-function ((name function) &body body)
  "Runs BODY with the global function NAME replaced by FUNCTION, then puts it back."
  (let ((saved (gensym)))
    `(let ((,saved (fdefinition ',name))
           (si:*ignore-package-locks* t))
       (unwind-protect
            (progn (setf (fdefinition ',name) ,function) ,@body)
         (setf (fdefinition ',name) ,saved)))))

(defun text-at (file position length)
  "Up to LENGTH characters of FILE from character POSITION on: what a source location names."
  (with-open-file (in file)
    (file-position in position)
    (let ((text (make-string length)))
      (subseq text 0 (read-sequence text in)))))

;;; The examples of docs/lisp.md, run as written: the fenced block after the line MARKER. A
;;; line ending in "; => VALUES" closes a form (or several) whose values must print as VALUES
;;; (several separated by ", "; "error" for a signalled error).

(defun example-block (marker)
  (with-open-file (in (merge-pathnames "../../docs/lisp.md" *load-truename*))
    (loop for line = (read-line in nil) until (or (null line) (search marker line)))
    (loop for line = (read-line in nil) until (or (null line) (string= line "```lisp")))
    (loop for line = (read-line in nil) until (or (null line) (string= line "```")) collect line)))

(defun run-example (text expected)
  (let ((forms (with-input-from-string (in text)
                 (loop for form = (read in nil in) until (eq form in) collect form))))
    (if (string= expected "error")
        (handler-case (progn (mapc #'eval forms)
                             (fail "~A~%    signalled nothing, expected an error" text))
          (error () t))
        (let ((values (let (last) (dolist (form forms last)
                                    (setf last (multiple-value-list (eval form)))))))
          (check (format nil "~{~S~^, ~}" values) expected)))))

(defun check-documented-examples (marker)
  (let ((lines (example-block marker)) (pending "") (run 0))
    (check (> (length lines) 10) t)
    (dolist (line lines)
      (let ((arrow (search "; => " line)))
        (setf pending (format nil "~A~%~A" pending (if arrow (subseq line 0 arrow) line)))
        (when arrow
          (run-example pending (string-trim " " (subseq line (+ arrow 5))))
          (incf run)
          (setf pending ""))))
    (check (> run 8) t)))

(defun run-tests ()
  (let ((passed 0) (failed 0))
    (dolist (test *tests*)
      (let ((*failures* '()))
        (handler-case (funcall (cdr test))
          (serious-condition (c)
            (fail "unexpected ~S: ~A" (type-of c) c)))
        (cond ((null *failures*) (incf passed))
              (t (incf failed)
                 (format t "FAIL ~(~A~)~%" (car test))
                 (dolist (failure (reverse *failures*))
                   (format t "  ~A~%" failure))))))
    (format t "~D passed, ~D failed~%" passed failed)
    (finish-output)
    (ext:quit (if (zerop failed) 0 1))))
