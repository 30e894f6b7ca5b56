;;;; Lisp side of the fuzz target: calls that report what they did instead of unwinding, what
;;;; the comparison operators should answer, constructors for the odder strings, and the
;;;; replacements of string<, string=, < and = that a fuzz input switches between.
;;;;
;;;; Nothing here may call string<, string=, < or = through their names while they are
;;;; replaced, except where the replaced function is what is meant: the expected comparisons.

(defpackage "TREE01-FUZZ-OTHER"
  (:use)
  (:intern "SHOW" "INSERT" "LOOKUP" "CLEAR" "DELETE-MIN" "FIND-MIN" "COUNT" "DELETE"))

(defvar *current-set* nil "The set the current call is sent to; NIL for a comparison.")
(defvar *comparisons* 0 "Replaced comparisons made so far by the current call.")
(defvar *reentered* nil "True while a replacement is calling back into the set.")
(defvar *reentry-item* nil "What a reentrant replacement inserts into the set.")
(defvar *collecting-comparisons* 0 "Comparisons made by :collecting replacements so far.")
(defvar *fuzz-state* (make-array 8 :initial-element nil)
  "The objects of the current input, at the slots fuzz_session.h names.")

(defun %call (function args set)
  "Applies FUNCTION to ARGS with SET as the current set; returns (values condition output),
the values as a list, the condition's type name or an empty string."
  (let* ((values '())
         (condition "")
         (output (with-output-to-string (*standard-output*)
                   (let ((*current-set* set) (*comparisons* 0) (*reentered* nil))
                     (handler-case (setf values (multiple-value-list (apply function args)))
                       (serious-condition (c)
                         (setf condition (prin1-to-string (type-of c)))))))))
    (list values condition output)))

(defun %printed (object)
  (handler-case (let ((*print-length* 8) (*print-level* 3)) (prin1-to-string object))
    (serious-condition () "#<unprintable>")))

(defun %key (item) (if (consp item) (car item) item))

(defun %expected-comparison (operator a b)
  "What OPERATOR gives for items A and B, from the comparison functions as they stand now."
  (let ((ka (%key a)) (kb (%key b)))
    (destructuring-bind (string-function number-function negated)
        (ecase operator
          (op< '(string< < nil)) (op= '(string= = nil)) (op<= '(string<= <= nil))
          (opn= '(string= = t)) (op> '(string<= <= t)) (op>= '(string< < t)))
      (let ((function (cond ((stringp ka) string-function) ((numberp ka) number-function))))
        (cond ((null function)
               (write-line "ERR: in op-func")
               (if negated nil "ERR: in op-func"))
              (negated (not (funcall function ka kb)))
              (t (funcall function ka kb)))))))

(defun %expected-op-func (string-function number-function a b)
  (let ((ka (%key a)) (kb (%key b)))
    (cond ((stringp ka) (funcall string-function ka kb))
          ((numberp ka) (funcall number-function ka kb))
          (t (write-line "ERR: in op-func")))))

(defparameter *op-func-arguments*
  (vector #'string< 'string< #'< '< #'floor
          (lambda (a b) (values b a :third))
          'no-such-function))

(defun %string (codes wide layout)
  "A string of the character CODES: LAYOUT 0 simple, 1 with a fill pointer short of its
length and adjustable, 2 displaced into a longer string."
  (let* ((type (if wide 'character 'base-char))
         (length (length codes)))
    (flet ((fill-in (string start)
             (loop for code in codes for i from start
                   do (setf (char string i) (code-char code)))
             string))
      (case layout
        (0 (fill-in (make-string length :element-type type) 0))
        (1 (let ((string (make-array (+ length 2) :element-type type :fill-pointer length
                                                  :adjustable t :initial-element #\z)))
             (fill-in string 0)))
        (t (let ((whole (make-string (+ length 3) :element-type type :initial-element #\a)))
             (fill-in whole 1)
             (make-array length :element-type type :displaced-to whole
                                :displaced-index-offset 1)))))))

(defparameter *originals*
  (list (cons 'string< #'string<) (cons 'string= #'string=) (cons '< #'<) (cons '= #'=)))

(defun %original (name) (cdr (assoc name *originals*)))

(defun %replacement (name how)
  "A replacement for the comparison NAME. Only :same, :collecting and :extra-values order
keys as the original does."
  (let ((original (%original name)))
    (ecase how
      (:same (lambda (a b) (funcall original a b)))
      ;; Every ten thousandth replaced comparison of the input, wherever the walk then is: a
      ;; full collection takes milliseconds, and a chain walked end to end many times makes
      ;; hundreds of thousands of comparisons.
      (:collecting (lambda (a b)
                     (when (zerop (mod (incf *collecting-comparisons*) 10000)) (si:gc t))
                     (funcall original a b)))
      (:extra-values (lambda (a b) (values (funcall original a b) :extra)))
      (:reversed (lambda (a b) (funcall original b a)))
      (:never (lambda (a b) (declare (ignore a b)) nil))
      (:always (lambda (a b) (declare (ignore a b)) t))
      (:failing (lambda (a b)
                  (when (> (incf *comparisons*) 3) (error "comparison ~S gave up" name))
                  (funcall original a b)))
      ;; Once per call: calling back at every comparison can grow the path the walk is on
      ;; as fast as the walk goes down it.
      (:reentrant-insert (lambda (a b)
                           (when (and *current-set* (not *reentered*)
                                      (eql (incf *comparisons*) 1))
                             (let ((*reentered* t))
                               (funcall *current-set* 'insert *reentry-item*)))
                           (funcall original a b)))
      (:reentrant-clear (lambda (a b)
                          (when (and *current-set* (not *reentered*)
                                     (eql (incf *comparisons*) 2))
                            (let ((*reentered* t))
                              (funcall *current-set* 'clear)))
                          (funcall original a b))))))

(defparameter *replacements*
  #(:same :collecting :extra-values :reversed :never :always :failing :reentrant-insert
    :reentrant-clear))

(defun %replace (name how)
  (let ((si:*ignore-package-locks* t))
    (setf (fdefinition name) (%replacement name how))))

(defun %restore ()
  (setf *collecting-comparisons* 0)
  (let ((si:*ignore-package-locks* t))
    (loop for (name . function) in *originals*
          do (setf (fdefinition name) function))))

(defvar *messages*)
(setf (documentation '*messages* 'variable)
      "The messages a set answers, a vector in the order of the module's list of them
(ordered_set/set_messages.h), set by fuzz_session.cpp once this file is loaded.")

(defparameter *unknown-messages*
  (vector :insert 'tree01-fuzz-other::insert 'tree01-fuzz-other::count
          'tree01-fuzz-other::delete-min 'frob nil t 42 "insert" #'car))

(defparameter *odd-keys*
  (vector 'sym :k t #\c #\Space #c(1 2) #c(1.5 0.5) (vector 1 2) 'insert #'car)
  "Keys that are neither strings nor reals.")

(defun %new-pool () (make-array 64 :adjustable t :fill-pointer 0))

(defun %variant (object choice)
  "An object equal in key to OBJECT (or as close as its type allows) but not the same one."
  (handler-case
      (typecase object
        (string (case choice
                  (0 (copy-seq object))
                  (1 (coerce object (if (typep object 'base-string) '(vector character)
                                        'base-string)))
                  (t (%string (map 'list #'char-code object) (zerop (mod choice 2)) 1))))
        (integer (if (zerop choice) (float object 1d0) (+ object 0)))
        (ratio (float object 1d0))
        (float (rational object))
        (cons (cons (%variant (car object) choice) (cdr object)))
        (t object))
    (serious-condition () (copy-seq "variant"))))

(defun %listing (keys)
  "What SHOW writes for a tree holding KEYS in order."
  (with-output-to-string (*standard-output*)
    (dolist (key keys) (write key) (write-string " "))))

(defun %set-reentry-item (item) (setf *reentry-item* item))

;;; A condition that escapes every handler is a fault of the fuzz target itself: end the
;;; process with a message, rather than wait in the debugger for input that never comes.
(setf *debugger-hook*
      (lambda (condition hook)
        (declare (ignore hook))
        (format *error-output* "~&unhandled condition in the fuzz target: ~A~%" condition)
        (finish-output *error-output*)
        (ext:quit 70)))
